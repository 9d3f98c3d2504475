#pragma once

#include "exchanges.h"
#include "lockconnection.h"
#include "lockview.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>


// The main view: fills the window, owns the state every operation shares (the
// lock connection, the status text and the hand-entered port) and carries out
// what the controls of the layout resource ask for.
class Menu : public QQuickItem, public LockView
{
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString manualPort READ manualPort WRITE setManualPort NOTIFY manualPortChanged)
    // Each clock-setting button is disabled while a worker of its family runs.
    Q_PROPERTY(bool qva5Disabled READ qva5Disabled NOTIFY qva5DisabledChanged)
    Q_PROPERTY(bool qva186Disabled READ qva186Disabled NOTIFY qva186DisabledChanged)
    // The port dialog, made anew for every Ctrl+P.
    Q_PROPERTY(QQmlComponent *portSelectPop MEMBER m_portSelectPop)
    Q_PROPERTY(QObject *popup READ popup NOTIFY popupChanged)

public:
    explicit Menu(QQuickItem *parent = nullptr);
    ~Menu() override; // finish()

    // Lets running workers finish their exchanges, then closes the connection.
    // The program calls it as it is about to quit, however that was asked for.
    void finish();

    // LockView
    LockConnection &ser() override { return m_ser; }
    QString manualPort() const override;
    void setStatusText(const QString &text) override;
    QList<ListedPort> listPorts() const override;

    QString statusText() const { return m_statusText; }
    void setManualPort(const QString &port);
    bool qva5Disabled() const { return m_qva5Disabled; }
    bool qva186Disabled() const { return m_qva186Disabled; }
    QObject *popup() const { return m_popup; }
    QQuickWindow *keyboard() const { return m_keyboard; }

    // Where ports are listed from; the system's list unless a test says otherwise.
    void setPortLister(PortLister lister) { m_portLister = std::move(lister); }
    // Blocks until every clock-setting worker has ended.
    void waitForWorkers();

    Q_INVOKABLE void setLoadtext();
    // A press that ended without a click (the pointer dragged off the button):
    // the status that "Arbetar..." replaced comes back, unless something newer
    // has replaced it since.
    Q_INVOKABLE void cancelLoadtext();
    // The two queries run to completion before anything else the person asks
    // for; while one waits for the line or for the lock, the window goes on
    // painting, and what is asked meanwhile is carried out after it.
    Q_INVOKABLE void checkTime();
    Q_INVOKABLE void checkSerial();
    Q_INVOKABLE void QVA5();
    Q_INVOKABLE void QVA186();
    // The port dialog's OK: stores the name exactly as entered; empty turns
    // discovery back on.
    Q_INVOKABLE void OKbtn(const QString &comport) { setManualPort(comport); }

    // The toolkit's side of the Ctrl+P shortcut: key presses on the window while
    // the view holds it, and the window withdrawing it.
    bool _on_keyboard_down(QKeyEvent *event);
    void _keyboard_closed();

signals:
    void statusTextChanged();
    void manualPortChanged();
    void qva5DisabledChanged();
    void qva186DisabledChanged();
    void popupChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_INVOKABLE void runUiTasks();
    Q_INVOKABLE void reapWorkers();

    struct Worker {
        std::thread thread;
        std::atomic_bool done = false;
    };
    void startWorker(Family family);
    void QVA5_t();
    void QVA186_t();
    void runClockSettingFor(Family family);
    std::optional<QString> clockSettingStatus(Family family);
    void setDisabled(Family family, bool disabled);
    // Runs action now, or after the query that is running.
    void inTurn(std::function<void()> action);
    // Runs body on a thread of its own while this thread goes on with the
    // window's own events (user input waits), then delivers its status.
    void runQuery(const std::function<void()> &body);
    void applyStatus(quint64 ticket, const QString &text);
    // Runs task on the UI thread: at once when called there, else queued.
    void onUiThread(std::function<void()> task);
    void openPortDialog();

    LockConnection m_ser;
    QString m_statusText;
    QString m_manualPort;
    mutable std::mutex m_manualPortMutex;
    bool m_qva5Disabled = false;
    bool m_qva186Disabled = false;
    PortLister m_portLister;
    std::optional<QString> m_statusBeforeLoadtext;
    bool m_queryRunning = false;
    std::vector<std::function<void()>> m_afterQuery;

    // Statuses from other threads arrive queued; a ticket taken when each is set
    // keeps a late delivery from hiding a newer message.
    std::atomic<quint64> m_nextTicket = 0;
    quint64 m_shownTicket = 0;

    QPointer<QQuickWindow> m_keyboard;
    quint32 m_lastKeyScanCode = 0;
    quint64 m_lastKeyTime = 0;
    bool m_keyboardRequested = false;
    QQmlComponent *m_portSelectPop = nullptr;
    QPointer<QObject> m_popup;

    // Handed from workers to the UI thread under a standard mutex, so that
    // thread sanitizers can follow the hand-over (Qt's own queue is opaque to them).
    std::mutex m_uiTasksMutex;
    std::vector<std::function<void()>> m_uiTasks;

    std::list<Worker> m_workers; // touched on the UI thread only
};
