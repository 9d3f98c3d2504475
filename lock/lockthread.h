#pragma once

#include "lockvalues.h"
#include "portlist.h"
#include "timefunctions.h"

#include <QObject>
#include <QThread>

// The lock worker on a thread of its own, and the one crossing between that
// thread and the thread that made this object: ask() queues a request to the
// worker, answered() and portInUseChanged() bring its signals back, queued.
// Whoever asks sees no port: the worker, and the serial port it owns, are made
// here or given whole, and this moves it to the thread and ends both.
class LockWorker;

class LockThread : public QObject
{
    Q_OBJECT

public:
    // A worker on the computer's serial layer, with the clock and where
    // discovery lists the ports from; starts the thread.
    explicit LockThread(Clock clock = systemNow, PortLister listPorts = systemPorts, QObject *parent = nullptr);
    // Takes the worker over (one without a parent, made with the seams a test
    // needs: lockworker.h); starts the thread.
    explicit LockThread(LockWorker *worker, QObject *parent = nullptr);
    ~LockThread() override; // finish()

    void ask(const LockRequest &request);
    // Drops what was asked and has not begun, gives up a query under way, lets
    // a clock setting that has begun sending finish, and ends the thread; the
    // worker, and with it the port, goes as it ends. Waits for all that.
    void finish();

    // A copy of the function the worker's discovery lists ports with, for the
    // port dialog to list the same ports. Called on this object's thread, it
    // shares whatever the function refers to with the worker's thread: the
    // system's lister (systemPorts()) keeps nothing; one that does must be
    // safe to call from both.
    const PortLister &portLister() const { return m_portLister; }

signals:
    void answered(const LockRequest &request, const LockAnswer &answer);
    void portInUseChanged(const QString &port);
    // To the worker, queued; ask() and finish() are the ways in.
    void requested(const LockRequest &request);
    void closeRequested();

private:
    QThread m_thread;
    LockWorker *m_worker; // lives on m_thread, and is deleted as it ends
    const PortLister m_portLister;
};
