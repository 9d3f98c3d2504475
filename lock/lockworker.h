#pragma once

#include "exchanges.h"
#include "lockconnection.h"
#include "portlist.h"
#include "timefunctions.h"

#include <QObject>
#include <QString>

#include <deque>
#include <variant>

// One thing the person asked of the lock, with what it needs to reach the lock.
struct LockRequest {
    enum class Kind { CheckTime, CheckSerial, SetClock };
    Kind kind = Kind::CheckTime;
    Family family = Family::Utc; // SetClock only
    QString manualPort;          // the port entered by hand; empty: discovery
    PortLister listPorts = systemPorts;
    // The presses this answers: its own, and those of the same query made
    // while it waited for its turn, which add nothing of their own.
    int presses = 1;
};

// What became of a request: the lock's answer, or why it could not be had.
using LockAnswer = std::variant<LockTime, SerialNumber, ClockSetting, LockFailure>;

// Owns the connection to the lock, and so lives on a thread of its own (the
// QSerialPort inside is used from that thread only). Requests arrive as queued
// calls of run(), wait their turn, and are carried out one at a time in the
// order asked: nothing of one reaches the wire before all of those asked
// earlier are done, exchanges never interleave and the port is opened once.
// Each is answered by one finished() signal. A query asked again while the
// same one still waits is not asked twice: the waiting one answers both.
//
// A clock setting, in its turn, waits for the computer's clock to begin a
// second and then sends at once (the lock keeps whole seconds). The wait is a
// timer on this thread, so requests asked meanwhile are taken in.
//
// Closing (the thread asked to stop) drops what has not begun and gives up a
// query under way within a fraction of a second; a clock setting that has
// begun sending finishes.
class LockWorker : public QObject
{
    Q_OBJECT

public:
    explicit LockWorker(Clock clock = systemNow, QObject *parent = nullptr);
    ~LockWorker() override; // closes the port

public slots:
    // What tests make the serial layer and the system report.
    void setFaults(const LockConnection::Faults &faults);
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
    void waitForSecond(Pending pending);
    void setClock(Pending pending);
    // Answers the request under way; the next one is taken up after.
    void answer(const LockRequest &request, const LockAnswer &answer);
    void reportPort();

    LockConnection m_ser;
    Clock m_clock;
    QString m_reportedPort;
    std::deque<LockRequest> m_waiting; // asked, not yet begun, in the order asked
    bool m_underWay = false;           // a request has begun and is not yet answered
};

Q_DECLARE_METATYPE(LockConnection::Faults)
Q_DECLARE_METATYPE(LockRequest)
Q_DECLARE_METATYPE(LockAnswer)
