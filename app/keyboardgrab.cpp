#include "keyboardgrab.h"

#include <QKeyEvent>

KeyboardGrab::KeyboardGrab(std::function<void(QKeyEvent *)> onKeyDown, std::function<void()> onWithdrawn,
                           QObject *parent)
    : QObject(parent)
    , m_onKeyDown(std::move(onKeyDown))
    , m_onWithdrawn(std::move(onWithdrawn))
{
}

KeyboardGrab::~KeyboardGrab()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void KeyboardGrab::take(QQuickWindow *window)
{
    if (m_taken || !window)
        return;
    m_taken = true;
    m_window = window;
    m_window->installEventFilter(this);
    // By the time a window says it is destroyed, m_window no longer points to it.
    connect(m_window, &QObject::destroyed, this, [this] { m_onWithdrawn(); });
}

void KeyboardGrab::release()
{
    if (!m_window)
        return;
    m_window->removeEventFilter(this);
    disconnect(m_window, nullptr, this, nullptr);
    m_window = nullptr;
    m_onWithdrawn();
}

bool KeyboardGrab::isRepeat(const QKeyEvent &event)
{
    // A key held down repeats; that is still the one press. And under X11 a key
    // press that nothing accepts can reach the window twice (seen with the first
    // Ctrl+P after start): the same physical press has the same time and scan
    // code. Synthetic presses carry no scan code and are always new.
    const bool repeat = event.isAutoRepeat()
        || (event.nativeScanCode() != 0 && event.nativeScanCode() == m_lastScanCode
            && event.timestamp() == m_lastTime);
    m_lastScanCode = event.nativeScanCode();
    m_lastTime = event.timestamp();
    return repeat;
}

bool KeyboardGrab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isRepeat(*key))
            m_onKeyDown(key);
        return false; // the key goes on to whoever has focus
    }
    return QObject::eventFilter(watched, event);
}
