// Prints how closely a clock setting lands on the computer's clock, and how long
// one setting takes, against the simulated lock. Asserts nothing.

#include "menu.h"
#include "simlock.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

} // namespace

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

    // Keep the program's own diagnostic lines out of the table.
    std::fflush(stdout);
    const int out = dup(STDOUT_FILENO);
    FILE *quiet = std::freopen("/dev/null", "w", stdout);
    std::vector<double> durations;
    std::vector<std::chrono::system_clock::time_point> ends;
    for (int i = 0; i < kSettings; ++i) {
        // Start at varied points within a second, as a person pressing would.
        QThread::msleep(37 * i % 1000);
        QElapsedTimer timer;
        timer.start();
        (i % 2 ? menu.QVA186() : menu.QVA5());
        menu.waitForWorkers();
        ends.push_back(std::chrono::system_clock::now());
        durations.push_back(double(timer.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    (void)quiet;

    std::vector<double> offsets, signedOffsets, afterSending;
    const auto settings = sim.clockSettings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        offsets.push_back(std::abs(settings[i].offsetMs));
        signedOffsets.push_back(settings[i].offsetMs);
        afterSending.push_back(
            std::chrono::duration<double, std::milli>(ends.at(i) - settings[i].arrivedAt).count());
    }

    std::printf("clock settings against the simulated lock: %zu\n", offsets.size());
    std::printf("%-52s %10s %10s\n", "figure", "median", "p95");
    std::printf("%-52s %10.2f %10.2f\n", "|lock - computer| when Time= arrived (ms)",
                percentile(offsets, 0.5), percentile(offsets, 0.95));
    std::printf("%-52s %10.2f %10s\n", "lock - computer, signed (ms; negative: behind)",
                percentile(signedOffsets, 0.5), "");
    std::printf("%-52s %10.2f %10.2f\n", "one setting, press to result (ms)",
                percentile(durations, 0.5), percentile(durations, 0.95));
    std::printf("%-52s %10.2f %10.2f\n", "  of which after Time= arrived (ms)",
                percentile(afterSending, 0.5), percentile(afterSending, 0.95));
    std::printf("goals: offset median <= 2 ms, p95 <= 10 ms; a setting takes the wait for the\n"
                "next second (under 1000 ms) plus a few ms, never a 1 s time-out on top\n");
    std::printf("last status:\n%s\n", qPrintable(menu.statusText()));
    return 0;
}
