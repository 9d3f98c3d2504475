// The toolkit's floor: a Qt Quick window with Ombrix's four buttons and label and
// nothing else, built the same way, so that Ombrix's start-up, memory and idle
// cost can be read against what Qt itself takes on this machine.
//
//   floor                             shows the window until ended (for peak memory)
//   floor --launched-at EPOCH_SECONDS  prints the time to the first frame, then leaves
//   floor --idle SECONDS              prints the CPU time used sitting idle that long

#include "benchsupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    const bool startup = argc == 3 && std::strcmp(argv[1], "--launched-at") == 0;
    const bool idle = argc == 3 && std::strcmp(argv[1], "--idle") == 0;
    const double launchedAt = startup ? bench::launchedAtMs(argc, argv) : 0;

    // Ombrix's own Qt Quick settings (KlockApp::prepare()), copied rather than
    // linked so that none of Ombrix's code or libraries weigh on the floor.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QDir(app.applicationDirPath()).filePath("floor.qml")));
    std::unique_ptr<QObject> root(component.isReady() ? component.create() : nullptr);
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "floor: %s\n", qPrintable(component.errorString()));
        return 1;
    }

    double idleFrom = 0;
    bench::onFirstFrame(window, [&](double at) {
        if (startup) {
            bench::figure("startup_ms", at - launchedAt);
            bench::figure("startup_rss_kib", double(bench::maxRssKiB()));
            return app.quit();
        }
        if (!idle)
            return;
        // Idle from when the window has settled, as Ombrix's idle harness does.
        QTimer::singleShot(500, &app, [&] { idleFrom = bench::cpuMs(); });
        QTimer::singleShot(500 + int(std::strtod(argv[2], nullptr) * 1000), &app, [&] {
            bench::figure("idle_cpu_ms", bench::cpuMs() - idleFrom);
            app.quit();
        });
    });
    window->show();
    return app.exec();
}
