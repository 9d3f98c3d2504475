#pragma once
// What the bench programs share: clocks, medians, the window's first frame, and
// the one output format bench/run.sh reads ("figure <key> <value>" lines).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// Turns the event loop until done() holds, or timeoutMs have passed.
inline bool turnUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

inline double clockMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU time (user + system) of every thread of this process so far.
inline double cpuMs()
{
    return clockMs(CLOCK_PROCESS_CPUTIME_ID);
}

inline long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The moment the launching script exec'd us, as wall-clock seconds
// ($EPOCHREALTIME); the process's own start time in /proc/self/stat only has
// 10 ms steps, too coarse for a start-up of a few hundred ms.
inline double launchedAtMs(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--launched-at")
            return std::strtod(argv[i + 1], nullptr) * 1e3;
    }
    std::fprintf(stderr, "usage: %s --launched-at EPOCH_SECONDS\n", argv[0]);
    std::exit(2);
}

inline void figure(const char *key, double value)
{
    std::printf("figure %s %.3f\n", key, value);
    std::fflush(stdout);
}

// Calls done once, on the UI thread, when the window's first frame has been
// rendered and handed to the platform (what a person would first see), with the
// wall-clock time (ms) it was handed over. The time is taken where the frame is
// signalled, which need not be the UI thread, so that no event-loop delay adds to it.
inline void onFirstFrame(QQuickWindow *window, std::function<void(double atMs)> done)
{
    auto *guard = new QObject(window);
    auto fired = std::make_shared<std::atomic_bool>(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, guard, [guard, fired, done = std::move(done)] {
        const double at = clockMs(CLOCK_REALTIME);
        if (fired->exchange(true))
            return; // later frames are not first
        QMetaObject::invokeMethod(guard, [guard, done, at] {
            done(at);
            guard->deleteLater();
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

// Keeps the program's own diagnostic lines (port found, times compared) out of
// the figures while fn runs.
template <typename F>
void quietly(F &&fn)
{
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    fn();
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
}

// The UI thread's longest stall: a 1 ms timer on the UI thread and the largest gap
// between its ticks while it runs. lastTickMs() and longestMs() may be read from any thread (a
// watchdog's), to see a stall still going on.
class StallMeter {
public:
    StallMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_longest = 0;
        m_last = clockMs(CLOCK_MONOTONIC);
        m_ticker.start(1);
    }

    // The longest gap, up to now: a stall that has not ended counts as far as it got.
    double stop()
    {
        tick();
        m_ticker.stop();
        return m_longest;
    }

    double lastTickMs() const { return m_last; }
    double longestMs() const { return m_longest; }

private:
    void tick()
    {
        const double now = clockMs(CLOCK_MONOTONIC);
        m_longest = std::max(m_longest.load(), now - m_last);
        m_last = now;
    }

    QTimer m_ticker;
    std::atomic<double> m_longest = 0;
    std::atomic<double> m_last = 0;
};

} // namespace bench
