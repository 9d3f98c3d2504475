#pragma once

#include "lockconnection.h"
#include "locksession.h"
#include "portlist.h"
#include "timefunctions.h"

#include <QObject>
#include <QString>
#include <QTimer>

// Owns the connection to the lock, and so lives on a thread of its own (the
// QSerialPort inside is used from that thread only; LockThread puts it there).
// It drives a LockSession, which decides everything: requests and the bytes the
// port gives are handed to it with the time, one timer wakes it when it asks,
// and what it says to write, open or answer is done. Nothing here waits.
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

    // A stuck driver that keeps bytes longer than this has a line that no
    // longer works.
    static constexpr int kWriteTimeoutMs = 5000;

public slots:
    void run(const LockRequest &request);
    // Drops what has not begun, gives up a query under way and lets a clock
    // setting that has begun sending finish; then closed().
    void close();

signals:
    void finished(const LockRequest &request, const LockAnswer &answer);
    // The port of the open connection, whenever it opens or closes; empty: none.
    void portInUseChanged(const QString &port);
    void closed();

private:
    LockSession::Now now() const;
    // Does what the session says (driveSession()), and sets the timer for when
    // it asks.
    void drive();
    template <typename Driver>
    friend void driveSession(LockSession &session, Driver &driver);
    // Readies the port: closes one found gone, opens one if it may.
    void carryOut(const LockSession::Connect &step);
    void carryOut(const LockSession::Write &write);
    void carryOut(const LockSession::Answer &answer);
    void wakeAt(std::optional<LockSession::Time> at);
    void bytesCame();
    void trouble();
    void lost(const LockFailure &failure);
    void reportPort();

    const Clock m_clock;
    const PortLister m_listPorts;
    QTimer m_wake;
    QTimer m_writeDeadline;
    LockConnection m_ser;
    LockSession m_session;
    QString m_reportedPort;
    bool m_closing = false;
    bool m_driving = false;
};
