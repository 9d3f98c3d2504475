#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Hands work from any thread to the thread this object lives on (the UI
// thread), in the order it was handed over.
class UiHandOff : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Runs task on the UI thread: at once when called there, else queued.
    void post(std::function<void()> task);
    // The same for updates of one kind (key): an update made later is never
    // undone by an earlier one that is delivered after it (a worker's, queued,
    // behind one the UI thread made at once).
    void postLatest(int key, std::function<void()> update);
    // Runs what is queued now; on the UI thread.
    void runPending();

private:
    // The queue is a standard mutex and vector, not Qt's queued invocation of a
    // functor: Qt's libraries are not instrumented, so ThreadSanitizer cannot see
    // the hand-over inside them and would report the functor's captures.
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
    bool m_wakePending = false;

    std::atomic<quint64> m_nextTicket = 0;
    std::map<int, quint64> m_shownTicket; // on the UI thread only
};
