// How long "Visa tid i låset" (checkTime: two exchanges, Time? then Date?) takes
// against a simulated lock that answers each command after d ms, for several d;
// the lock's own share is 2·d, the rest is Ombrix's. Asserts nothing.
//
//   querybench RUNS

#include "benchsupport.h"
#include "menu.h"
#include "simlock.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    locksim::SimLock sim;
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "querybench: cannot start the simulated lock: %s\n", error.c_str());
        return 1;
    }
    Menu menu;
    menu.setManualPort(QString::fromStdString(sim.portName()));

    for (const int delayMs : {0, 20, 200}) {
        locksim::Options options = sim.options();
        options.replyDelay = std::chrono::milliseconds(delayMs);
        sim.setOptions(options);
        std::vector<double> times;
        // The first query of all also opens the port: not counted.
        for (int i = delayMs == 0 ? -1 : 0; i < runs; ++i) {
            const std::size_t answeredBefore = sim.commands().size();
            QElapsedTimer timer;
            timer.start();
            bench::quietly([&] {
                menu.checkTime();
                bench::turnUntil([&] { return !menu.busy(); });
            });
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            if (sim.commands().size() != answeredBefore + 2 || menu.portInUse().isEmpty()) {
                std::fprintf(stderr, "querybench: the query failed: %s\n", qPrintable(menu.statusText()));
                return 1;
            }
            if (i >= 0)
                times.push_back(ms);
        }
        const std::string key = "query_" + std::to_string(delayMs) + "_ms";
        bench::figure(key.c_str(), bench::median(times));
        bench::figure((key + "_max").c_str(), bench::percentile(times, 1.0));
    }
    return 0;
}
