/*
 * Runs bodies on std::threads that the UI thread joins, learning of each end through a queued
 * call.
 */
#include "workers.h"

#include <QCoreApplication>

Workers::~Workers()
{
    waitForAll();
}

void Workers::start(std::function<void()> body)
{
    // A list node keeps its address, so the thread's reference survives other workers coming and
    // going.
    Worker &worker = m_workers.emplace_back();
    worker.thread = std::thread([this, &worker, body = std::move(body)] {
        body();
        worker.done = true;
        QMetaObject::invokeMethod(this, &Workers::reap, Qt::QueuedConnection);
    });
}

void Workers::reap()
{
    m_workers.remove_if([](Worker &worker) {
        if (!worker.done)
            return false;
        worker.thread.join();
        return true;
    });
}

void Workers::waitForAll()
{
    for (Worker &worker : m_workers)
        worker.thread.join();
    m_workers.clear();
}

void Workers::runAndWait(const std::function<void()> &body)
{
    std::atomic_bool done = false;
    QObject waker;
    std::thread thread([&] {
        body();
        // Set before the wake-up, or the loop could read false and sleep again.
        done = true;
        QMetaObject::invokeMethod(&waker, [] {}, Qt::QueuedConnection); // ends the wait below
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    // The loop may end while the thread is still using waker.
    thread.join();
}
