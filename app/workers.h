#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <thread>

// Threads of the UI thread's making: workers that run on their own and are
// reaped when they end, and bodies the UI thread waits for without freezing.
class Workers : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~Workers() override; // waitForAll()

    // Starts body on a new thread and returns at once.
    void start(std::function<void()> body);
    // Blocks until every started worker has ended.
    void waitForAll();

    // Runs body on a thread of its own and returns when it has ended. Meanwhile
    // the calling (UI) thread goes on with its events, painting and the window
    // system's included, except the person's input, which waits in its queue.
    static void runAndWait(const std::function<void()> &body);

private:
    struct Worker {
        std::thread thread;
        std::atomic_bool done = false;
    };
    void reap();
    std::list<Worker> m_workers; // touched on the UI thread only
};
