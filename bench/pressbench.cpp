// The UI thread's longest stall while presses of the window's own buttons wait on
// the lock. A person clicks at set times; a click that comes while the window is
// still busy with an earlier one waits its turn, as input does in a real window
// system (a click never runs inside another). The stall is the largest gap between
// ticks of a 1 ms timer on the UI thread, from the first click until every click
// has been handled and both clock-setting buttons are enabled again. Asserts nothing.
//
//   pressbench asleep               QVA5, QVA186 and "Visa tid i låset", 100 ms apart,
//                                   against a lock that never answers (asleep)
//   pressbench clicks [SEED]        50 clicks spread over the four buttons, 60-200 ms
//                                   apart, against a lock that answers at once
//   pressbench clicks-asleep [SEED] the same against the sleeping lock
//   pressbench drip                 one "Visa tid i låset" against a lock that answers
//                                   with an endless line, one byte every 0.9 s
//
// Prints "figure press_<scenario>_ms VALUE" (and the seed the clicks were drawn
// with). Each scenario has a wall-clock deadline (15 s for the drip, 60 s otherwise)
// so that the bench always ends: a window still stalled when it passes is reported
// as ">MS", the stall so far.

#include "benchsupport.h"
#include "realwindow.h"
#include "klockapp.h"
#include "menu.h"
#include "simlock.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Figures go here; the program's own diagnostic lines (stdout) go nowhere.
std::FILE *figures = stdout;

void printFigure(const std::string &key, const std::string &value)
{
    std::fprintf(figures, "figure %s %s\n", key.c_str(), value.c_str());
    std::fflush(figures);
}

std::string msText(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

struct Click {
    int atMs; // after the first
    QQuickItem *button;
};

// Clicks the buttons at the given times, one click at a time.
class Person {
public:
    Person(QQuickWindow *window, std::vector<Click> clicks)
        : m_window(window), m_clicks(std::move(clicks))
    {
    }

    void start()
    {
        for (const Click &click : m_clicks) {
            QTimer::singleShot(click.atMs, Qt::PreciseTimer, m_window, [this, button = click.button] {
                m_pending.push_back(button);
                deliver();
            });
        }
    }

    bool done() const { return m_handled == m_clicks.size(); }

private:
    void deliver()
    {
        // A click that came while an earlier one is being handled waits until that returns.
        if (m_busy)
            return;
        m_busy = true;
        while (!m_pending.empty()) {
            QQuickItem *button = m_pending.front();
            m_pending.pop_front();
            click(button);
            ++m_handled;
        }
        m_busy = false;
    }

    void click(QQuickItem *button)
    {
        const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        const QPointF global = m_window->mapToGlobal(at);
        // A second apart in event time, so that no two clicks make a double click.
        m_time += 1000;
        QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        press.setTimestamp(m_time);
        QCoreApplication::sendEvent(m_window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        release.setTimestamp(m_time + 50);
        QCoreApplication::sendEvent(m_window, &release);
    }

    QQuickWindow *m_window;
    std::vector<Click> m_clicks;
    std::deque<QQuickItem *> m_pending;
    std::size_t m_handled = 0;
    bool m_busy = false;
    quint64 m_time = 0;
};

// Ends the process at the deadline, reporting the stall so far, unless disarmed.
// A thread of its own: the UI thread may be the one that is stuck.
class Watchdog {
public:
    Watchdog(std::string key, const bench::StallMeter &meter, std::chrono::milliseconds deadline)
        : m_thread([this, key = std::move(key), &meter, deadline] {
              std::unique_lock lock(m_mutex);
              // A little past it, so that a window stalled since the start shows the whole deadline.
              if (m_changed.wait_for(lock, deadline + 100ms, [this] { return m_disarmed; }))
                  return;
              const double stalled = bench::clockMs(CLOCK_MONOTONIC) - meter.lastTickMs();
              const double longest = std::max(meter.longestMs(), stalled);
              std::fprintf(stderr, "pressbench: %s not finished after %lld ms; window %s\n", key.c_str(),
                           static_cast<long long>(deadline.count()),
                           stalled > 1000 ? "still stalled" : "responding");
              const double shown = std::min(longest, double(deadline.count()));
              printFigure(key, stalled > 1000 ? ">" + std::to_string(int(shown)) : msText(longest));
              std::_Exit(0);
          })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_disarmed = false;
    std::thread m_thread; // last: starts once the members above exist
};

int usage()
{
    std::fprintf(stderr, "usage: pressbench asleep | clicks [SEED] | clicks-asleep [SEED] | drip\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    const bool clicks = scenario == "clicks" || scenario == "clicks-asleep";
    if (!(clicks || scenario == "asleep" || scenario == "drip") || (!clicks && argc > 2) || argc > 3)
        return usage();
    unsigned seed = std::random_device{}();
    if (clicks && argc == 3)
        seed = unsigned(std::strtoul(argv[2], nullptr, 10));

    // The figures keep the real standard output; everything else printed there is dropped.
    figures = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);

    KlockApp::prepare();
    KlockApp app(argc, argv);
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = bench::realWindow(engine, "pressbench");

    locksim::Options options;
    options.silent = scenario == "asleep" || scenario == "clicks-asleep";
    if (scenario == "drip") {
        options.babble = true;
        options.dripInterval = 900ms;
    }
    locksim::SimLock sim(options);
    std::string simError;
    if (!sim.start(&simError)) {
        std::fprintf(stderr, "pressbench: cannot start the simulated lock: %s\n", simError.c_str());
        return 1;
    }
    Menu *menu = window->findChild<Menu *>();
    menu->setManualPort(QString::fromStdString(sim.portName()));
    const auto button = [&](const char *name) {
        auto *item = window->findChild<QQuickItem *>(QLatin1String(name));
        if (!item) {
            std::fprintf(stderr, "pressbench: the layout has no %s\n", name);
            std::exit(1);
        }
        return item;
    };
    QQuickItem *checkTime = button("checkTime");
    QQuickItem *checkSerial = button("checkSerial");
    QQuickItem *qva5 = button("QVA5");
    QQuickItem *qva186 = button("QVA186");

    std::vector<Click> schedule;
    std::chrono::milliseconds deadline = 60s;
    if (scenario == "asleep") {
        schedule = {{0, qva5}, {100, qva186}, {200, checkTime}};
    } else if (scenario == "drip") {
        schedule = {{0, checkTime}};
        deadline = 15s;
    } else {
        std::mt19937 draw(seed);
        std::uniform_int_distribution<int> pause(60, 200), which(0, 3);
        QQuickItem *const buttons[] = {checkTime, checkSerial, qva5, qva186};
        for (int i = 0, at = 0; i < 50; ++i, at += pause(draw))
            schedule.push_back({at, buttons[which(draw)]});
        deadline = 60s;
        printFigure("press_" + std::string(scenario == "clicks" ? "clicks" : "clicks_asleep") + "_seed",
                    std::to_string(seed));
    }
    std::string key = "press_" + scenario + "_ms";
    std::replace(key.begin(), key.end(), '-', '_');

    window->show();
    // Let the window settle (first frames, the layout's own start-up) before anything counts.
    {
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }

    bench::StallMeter meter;
    Person person(window.get(), schedule);
    QEventLoop loop;
    QTimer finished;
    QObject::connect(&finished, &QTimer::timeout, [&] {
        if (person.done() && !menu->qva5Disabled() && !menu->qva186Disabled())
            loop.quit();
    });
    const double began = bench::clockMs(CLOCK_MONOTONIC);
    double longest = 0;
    {
        Watchdog watchdog(key, meter, deadline);
        meter.start();
        person.start();
        finished.start(20);
        loop.exec();
        longest = meter.stop();
    }
    std::fprintf(stderr, "pressbench: %s: %zu clicks handled in %.0f ms, the lock received %zu commands\n",
                 scenario.c_str(), schedule.size(), bench::clockMs(CLOCK_MONOTONIC) - began,
                 sim.commands().size());
    printFigure(key, msText(longest));
    bench::turnUntil([&] { return !menu->busy(); });
    return 0;
}
