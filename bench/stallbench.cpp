// The UI thread's longest stall while a clock setting runs against a lock
// that never answers (so the lock thread holds the line for its full time-outs, about
// 2 s): a 1 ms timer on the UI thread records the largest gap between its ticks.
// The same timer over the same window with no worker gives the floor: what the
// event loop and the renderer take on this machine anyway. Asserts nothing.
//
//   stallbench SETTINGS

#include "benchsupport.h"
#include "realwindow.h"
#include "klockapp.h"
#include "menu.h"
#include "simlock.h"

#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The largest gap between ticks of a 1 ms timer while the event loop runs
// until `until` is signalled.
template <typename Sender, typename Signal>
double longestGapMs(const Sender *sender, Signal until)
{
    QEventLoop loop;
    QObject::connect(sender, until, &loop, &QEventLoop::quit);
    double last = bench::clockMs(CLOCK_MONOTONIC);
    double longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = bench::clockMs(CLOCK_MONOTONIC);
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(1);
    loop.exec();
    return std::max(longest, bench::clockMs(CLOCK_MONOTONIC) - last);
}

} // namespace

int main(int argc, char *argv[])
{
    const int settings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    KlockApp::prepare();
    KlockApp app(argc, argv);
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = bench::realWindow(engine, "stallbench");
    locksim::Options silent;
    silent.silent = true;
    locksim::SimLock sim(silent);
    std::string simError;
    if (!sim.start(&simError)) {
        std::fprintf(stderr, "stallbench: cannot start the simulated lock: %s\n", simError.c_str());
        return 1;
    }
    Menu *menu = window->findChild<Menu *>();
    menu->setManualPort(QString::fromStdString(sim.portName()));
    window->show();
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(500);
    longestGapMs(&settle, &QTimer::timeout);

    double withWorker = 0, noWorker = 0, workerMs = 0;
    bench::quietly([&] {
        for (int i = 0; i < settings; ++i) {
            const double start = bench::clockMs(CLOCK_MONOTONIC);
            menu->QVA5(); // the button is re-enabled when the worker is done
            withWorker = std::max(withWorker, longestGapMs(menu, &Menu::qva5DisabledChanged));
            if (menu->qva5Disabled()) // that was the disabling; wait for the enabling
                withWorker = std::max(withWorker, longestGapMs(menu, &Menu::qva5DisabledChanged));
            workerMs = bench::clockMs(CLOCK_MONOTONIC) - start;
            bench::turnUntil([&] { return !menu->busy(); });

            QTimer same;
            same.setSingleShot(true);
            same.start(int(workerMs));
            noWorker = std::max(noWorker, longestGapMs(&same, &QTimer::timeout));
        }
    });
    bench::figure("stall_worker_ms", withWorker);
    bench::figure("stall_floor_ms", noWorker);
    bench::figure("stall_setting_ms", workerMs);
    return 0;
}
