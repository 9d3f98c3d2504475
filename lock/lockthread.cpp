#include "lockthread.h"

#include "handover.h"
#include "lockworker.h"

LockThread::LockThread(Clock clock, PortLister listPorts, QObject *parent)
    : LockThread(new LockWorker(std::move(clock), std::move(listPorts)), parent)
{
}

LockThread::LockThread(LockWorker *worker, QObject *parent)
    : QObject(parent)
    , m_worker(worker)
    , m_portLister(worker->portLister())
{
    m_thread.setObjectName(QStringLiteral("lock"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // Each answer is handed over as the worker sends it, on its thread, and
    // taken over here as it arrives; the first connection runs first.
    connect(m_worker, &LockWorker::finished, m_worker, [this] { handOverSent(this); }, Qt::DirectConnection);
    connect(m_worker, &LockWorker::finished, this, [this](const LockRequest &request, const LockAnswer &answer) {
        handOverReceived(this);
        emit answered(request, answer);
    });
    connect(m_worker, &LockWorker::portInUseChanged, this, &LockThread::portInUseChanged);
    connect(m_worker, &LockWorker::closed, &m_thread, &QThread::quit, Qt::DirectConnection);
    // Made before the thread starts, so that the worker's thread sees them
    // whole: a call queued later carries nothing of ours that was written
    // after its hand-over (a functor queued by invokeMethod would).
    connect(this, &LockThread::requested, m_worker, [worker = m_worker](const LockRequest &request) {
        handOverReceived(worker);
        worker->run(request);
    });
    connect(this, &LockThread::closeRequested, m_worker, [worker = m_worker] {
        handOverReceived(worker);
        worker->close();
    });
    m_thread.start();
}

LockThread::~LockThread()
{
    finish();
}

void LockThread::ask(const LockRequest &request)
{
    handOverSent(m_worker);
    emit requested(request);
}

void LockThread::finish()
{
    if (!m_thread.isRunning())
        return;
    // The worker drops what was asked and has not begun (a clock setting
    // waiting for its second never sends), gives up a query under way, lets a
    // setting that has begun sending finish, and then ends its thread.
    handOverSent(m_worker);
    emit closeRequested();
    m_thread.wait();
}
