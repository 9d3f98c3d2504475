#pragma once

#include "exchanges.h"
#include "lockconnection.h"
#include "lockview.h"
#include "portlist.h"
#include "uihandoff.h"
#include "workers.h"

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The main view: fills the window, owns the state every operation shares (the
// lock connection, the status text and the hand-entered port) and carries out
// what the controls of the layout resource ask for. Each operation makes sure a
// connection is open, runs one of the lock's exchanges (lock/exchanges.h) and
// turns what came back into the status.
class Menu : public QQuickItem, public LockView
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString manualPort READ manualPort WRITE setManualPort NOTIFY manualPortChanged)
    // Each clock-setting button is disabled while a worker of its family runs.
    Q_PROPERTY(bool qva5Disabled READ qva5Disabled NOTIFY qva5DisabledChanged)
    Q_PROPERTY(bool qva186Disabled READ qva186Disabled NOTIFY qva186DisabledChanged)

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

    QString statusText() const { return m_statusText; }
    void setManualPort(const QString &port);
    bool qva5Disabled() const { return m_qva5Disabled; }
    bool qva186Disabled() const { return m_qva186Disabled; }

    // Where discovery lists the ports from; the system's list unless a test says otherwise.
    void setPortLister(PortLister lister) { m_portLister = std::move(lister); }
    // Blocks until every clock-setting worker has ended.
    void waitForWorkers() { m_workers.waitForAll(); }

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
    // Each starts a worker that sets the lock's clock, and returns at once.
    Q_INVOKABLE void QVA5();
    Q_INVOKABLE void QVA186();
    // The port dialog's OK: stores the name exactly as entered; empty turns
    // discovery back on.
    Q_INVOKABLE void OKbtn(const QString &comport) { setManualPort(comport); }
    // The ports present now, in the order discovery goes through them, for the
    // port dialog: each a map with "name" (as it is opened), "label" (the name
    // and the description, fit to show) and "chosen" (the one discovery would
    // pick). Empty when none are listed.
    Q_INVOKABLE QVariantList portChoices() const;
    // Gives item the focus as the keyboard would, so that it shows (focus coming
    // back from a dialog is otherwise not drawn).
    Q_INVOKABLE void giveVisibleFocus(QQuickItem *item) const;
    // The port of the open connection; empty while none is open.
    Q_INVOKABLE QString portInUse() const;

signals:
    void statusTextChanged();
    void manualPortChanged();
    void qva5DisabledChanged();
    void qva186DisabledChanged();

private:
    void QVA5_t();
    void QVA186_t();
    void runClockSettingFor(Family family);
    std::optional<QString> clockSettingStatus(Family family);
    // Runs a query's exchange, which returns the status to show (nullopt: none),
    // while the window goes on painting; what is asked meanwhile runs after it.
    void runQuery(const std::function<std::optional<QString>(const LockConnection::Exchange &)> &exchange);
    // A connection, opened on the exchange if none is; false (the status saying
    // why) when none could be.
    bool ensureConnection(const LockConnection::Exchange &exchange);
    void setDisabled(Family family, bool disabled);
    // Runs action now, or after the query that is running.
    void inTurn(std::function<void()> action);

    LockConnection m_ser;
    QString m_statusText;
    QString m_manualPort;
    mutable std::mutex m_manualPortMutex;
    bool m_qva5Disabled = false;
    bool m_qva186Disabled = false;
    PortLister m_portLister = systemPorts;
    std::optional<QString> m_statusBeforeLoadtext;
    bool m_queryRunning = false;
    std::vector<std::function<void()>> m_afterQuery;

    UiHandOff m_uiThread;
    Workers m_workers;
};
