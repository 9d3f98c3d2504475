#pragma once

#include "lockconnection.h"
#include "lockvalues.h"
#include "portlist.h"
#include "timefunctions.h"

#include <QObject>
#include <QString>

#include <deque>
#include <optional>

// Owns the connection to the lock, and so lives on a thread of its own (the
// QSerialPort inside is used from that thread only; LockThread puts it there).
// Requests arrive as queued calls of run(), wait their turn, and are carried
// out one at a time in the order asked: nothing of one reaches the wire before
// all of those asked earlier are done, exchanges never interleave and the port is opened once.
// Each is answered by one finished() signal. A query asked again while the
// same query is the last request waiting is not asked twice: that one answers
// both. Asked after any other request, it waits behind that one.
//
// A clock setting, in its turn, waits until no time can still come for a
// command before it, then for the computer's clock to begin a second, and then
// sends at once (the lock keeps whole seconds). The waits are timers on this
// thread, so requests asked meanwhile are taken in.
//
// Closing (the thread asked to stop) drops what has not begun and gives up a
// query under way within a fraction of a second; a clock setting that has
// begun sending finishes.
class LockWorker : public QObject
{
    Q_OBJECT

public:
    // The computer's clock, where discovery lists the ports from, and what the
    // serial layer and the system are made to report (none but in tests).
    explicit LockWorker(Clock clock = systemNow, PortLister listPorts = systemPorts,
                        const LockConnection::Faults &faults = {}, QObject *parent = nullptr);
    ~LockWorker() override; // closes the port

    // Given once, as the worker is made, and never changed.
    const PortLister &portLister() const { return m_listPorts; }

public slots:
    void run(const LockRequest &request);

signals:
    void finished(const LockRequest &request, const LockAnswer &answer);
    // The port of the open connection, whenever it opens or closes; empty: none.
    void portInUseChanged(const QString &port);

private:
    // A clock setting waiting for its second.
    struct Pending {
        LockRequest request;
        NextSecondWait wait;
        bool opened = false;  // this request has opened the port once already
    };
    // Carries out the first request waiting, unless one is under way.
    void next();
    void carryOut(const LockRequest &request);
    // Readies an open connection, or opens one; a failure says why there is none.
    std::optional<LockFailure> ensureOpen(const LockRequest &request, bool mayOpen, bool *opened = nullptr);
    void settle(Pending pending);
    void waitForSecond(Pending pending);
    void setClock(Pending pending);
    // Answers the request under way; the next one is taken up after.
    void answer(const LockRequest &request, const LockAnswer &answer);
    void reportPort();

    LockConnection m_ser;
    const Clock m_clock;
    const PortLister m_listPorts;
    QString m_reportedPort;
    std::deque<LockRequest> m_waiting; // asked, not yet begun, in the order asked
    bool m_underWay = false;           // a request has begun and is not yet answered
};
