// How closely a clock setting lands on the computer's clock, and how long one
// setting takes, against the simulated lock: 20 settings, both families, begun
// at varied points within a second. Prints "figure" lines for bench/run.sh;
// asserts nothing.

#include "benchsupport.h"
#include "menu.h"
#include "simlock.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    constexpr int kSettings = 20;

    locksim::SimLock sim;
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "cannot start the simulated lock: %s\n", error.c_str());
        return 1;
    }
    Menu menu;
    menu.setManualPort(QString::fromStdString(sim.portName()));

    std::vector<double> durations;
    std::vector<std::chrono::system_clock::time_point> ends;
    bench::quietly([&] {
        for (int i = 0; i < kSettings; ++i) {
            // Start at varied points within a second, as a person pressing would.
            QThread::msleep(37 * i % 1000);
            QElapsedTimer timer;
            timer.start();
            (i % 2 ? menu.QVA186() : menu.QVA5());
            bench::turnUntil([&] { return !menu.busy(); });
            ends.push_back(std::chrono::system_clock::now());
            durations.push_back(double(timer.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
        }
    });

    std::vector<double> offsets, signedOffsets, afterSending;
    const auto settings = sim.clockSettings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        offsets.push_back(std::abs(settings[i].offsetMs));
        signedOffsets.push_back(settings[i].offsetMs);
        afterSending.push_back(
            std::chrono::duration<double, std::milli>(ends.at(i) - settings[i].arrivedAt).count());
    }

    bench::figure("clock_settings", double(offsets.size()));
    bench::figure("clock_offset_median_ms", bench::median(offsets));
    bench::figure("clock_offset_p95_ms", bench::percentile(offsets, 0.95));
    bench::figure("clock_offset_signed_median_ms", bench::median(signedOffsets));
    bench::figure("clock_setting_median_ms", bench::median(durations));
    bench::figure("clock_setting_p95_ms", bench::percentile(durations, 0.95));
    bench::figure("clock_after_time_median_ms", bench::median(afterSending));
    return 0;
}
