#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>

class QKeyEvent;

// A window's keyboard, taken to watch for a shortcut: every key press the window
// receives is shown to onKeyDown (once per physical press) and then goes on to
// whoever has focus. onWithdrawn is called when the window goes away or the
// grab is released; the keyboard is taken once only.
class KeyboardGrab : public QObject
{
    Q_OBJECT

public:
    KeyboardGrab(std::function<void(QKeyEvent *)> onKeyDown, std::function<void()> onWithdrawn,
                 QObject *parent = nullptr);
    ~KeyboardGrab() override;

    void take(QQuickWindow *window);
    void release();
    QQuickWindow *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isRepeat(const QKeyEvent &event);

    std::function<void(QKeyEvent *)> m_onKeyDown;
    std::function<void()> m_onWithdrawn;
    QPointer<QQuickWindow> m_window;
    bool m_taken = false; // once only
    quint32 m_lastScanCode = 0;
    quint64 m_lastTime = 0;
};
