/*
 * Collects tasks under a mutex and has the owning thread run them in batches, one queued wake-up
 * per batch.
 */
#include "uihandoff.h"

#include <QThread>

void UiHandOff::post(std::function<void()> task)
{
    if (QThread::currentThread() == thread())
        return task();
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_wakePending)
            return;
        m_wakePending = true;
    }
    QMetaObject::invokeMethod(this, &UiHandOff::runPending, Qt::QueuedConnection);
}

void UiHandOff::postLatest(int key, std::function<void()> update)
{
    const quint64 ticket = ++m_nextTicket;
    post([this, key, ticket, update = std::move(update)] {
        quint64 &shown = m_shownTicket[key];
        // A worker draws ticket 1, the UI thread draws 2 and runs at once; 1 arrives later and is
        // dropped.
        if (ticket < shown)
            return;
        shown = ticket;
        update();
    });
}

void UiHandOff::runPending()
{
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so that tasks run unlocked and posting threads need not wait.
        tasks.swap(m_tasks);
        m_wakePending = false;
    }
    for (const auto &task : tasks)
        task();
}
