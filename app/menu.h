#pragma once

#include "help.h"
#include "lockthread.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>

// The main view: fills the window and is what the layout resource talks to.
// It holds what the window shows (the status, whether each clock-setting
// button is busy, the port in use) and turns what the person asks into
// requests to the lock worker, which owns the connection on a thread of its
// own and answers each request with a signal. Requests are carried out one at
// a time in the order asked; the window never waits for them, and shows that
// it is working while any is unanswered.
class Menu : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString manualPort READ manualPort WRITE setManualPort NOTIFY manualPortChanged)
    // Each clock-setting button is disabled while a setting of its family is
    // asked for and not yet answered.
    Q_PROPERTY(bool qva5Disabled READ qva5Disabled NOTIFY qva5DisabledChanged)
    Q_PROPERTY(bool qva186Disabled READ qva186Disabled NOTIFY qva186DisabledChanged)
    // The port of the open connection, fit to show; empty while none is open.
    Q_PROPERTY(QString portInUse READ portInUse NOTIFY portInUseChanged)
    // True while something asked of the lock is not yet answered.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit Menu(QQuickItem *parent = nullptr);
    ~Menu() override; // finish()

    // Drops what was asked and has not begun, gives up a query under way, lets
    // a clock setting that has begun sending finish, and closes the connection
    // (LockThread::finish()). The program calls it as it is about to quit,
    // however that was asked for.
    void finish();

    QString statusText() const { return m_statusText; }
    void setStatusText(const QString &text);
    QString manualPort() const { return m_manualPort; }
    void setManualPort(const QString &port);
    bool qva5Disabled() const { return settingUnanswered(Family::Utc); }
    bool qva186Disabled() const { return settingUnanswered(Family::Local); }
    QString portInUse() const { return m_portInUse; }
    // True while something asked of the lock is not yet answered.
    bool busy() const { return m_unanswered > 0; }

    // The lock thread to ask in place of the one on the computer's own clock,
    // ports and serial layer that the view makes as it is first needed: one a
    // test made with the seams it needs. Given before anything is asked of the
    // lock.
    void useLock(std::unique_ptr<LockThread> lock);

    Q_INVOKABLE void setLoadtext();
    // A press that ended without a click (the pointer dragged off the button):
    // the status that "Arbetar..." replaced comes back, unless something newer
    // has replaced it since.
    Q_INVOKABLE void cancelLoadtext();
    Q_INVOKABLE void checkTime();
    Q_INVOKABLE void checkSerial();
    Q_INVOKABLE void QVA5();
    Q_INVOKABLE void QVA186();
    // The port dialog's OK: stores the name as entered, less any line break or
    // other control character (a port's name holds none; pasted text may);
    // empty turns discovery back on.
    Q_INVOKABLE void OKbtn(const QString &comport);
    // The ports present now, in the order discovery goes through them, for the
    // port dialog: each a map with "name" (as it is opened), "label" (the name
    // and the description, fit to show) and "chosen" (the one discovery would
    // pick). Empty when none are listed.
    Q_INVOKABLE QVariantList portChoices();
    // Opens the help page (app/help.h) found for this program with the
    // system's own handler (the browser). The status stays as it was, unless the
    // page cannot be found or opened: then it says so, in one line (where the
    // handler says so a moment later, unless the status has changed since). Asked again
    // within a second of the last time it was asked, it is the same request and
    // does nothing: a held F1 asks with every repeat of the key (the first comes
    // after up to a second; the system marks most repeats as such, not all), a
    // double click twice.
    Q_INVOKABLE void openHelp();
    // The same, with the page looked for in places, in order.
    void openHelp(const QStringList &places);

signals:
    void statusTextChanged();
    void manualPortChanged();
    void qva5DisabledChanged();
    void qva186DisabledChanged();
    void portInUseChanged();
    void busyChanged();

private:
    // The worker's thread, made on the computer's own clock and ports unless one was given.
    LockThread &lock();
    void ask(LockRequest::Kind kind, Family family = Family::Utc);
    void answered(const LockRequest &request, const LockAnswer &answer);
    bool settingUnanswered(Family family) const;
    void setBusy(Family family, int delta);
    void setPortInUse(const QString &port);
    void setUnanswered(int count);

    QString m_statusText;
    QString m_manualPort;
    QString m_portInUse;
    std::map<Family, int> m_busy; // settings asked for and not answered, by family
    int m_unanswered = 0;
    std::optional<QString> m_statusBeforeLoadtext;
    QElapsedTimer m_helpAsked; // since the help was last asked for
    Help::Opener m_helpOpener;
    QString m_statusAtHelp; // the status as the help was handed over

    std::unique_ptr<LockThread> m_lock; // the worker and its thread; see lock()
};
