// CPU time Ombrix's window uses sitting idle with the lock's port open: builds
// the real window, opens the connection with one serial-number query, lets the
// window settle, then counts the process's CPU time (every thread: UI, the
// lock thread, Qt's own) over the given seconds of event loop.
// The lock must be another process (the locksim program): its polling thread
// would otherwise be counted. Asserts nothing.
//
//   idlebench PORT SECONDS

#include "benchsupport.h"
#include "realwindow.h"
#include "klockapp.h"
#include "menu.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: idlebench PORT SECONDS\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const int idleMs = int(std::strtod(argv[2], nullptr) * 1000);

    KlockApp::prepare();
    KlockApp app(argc, argv);
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = bench::realWindow(engine, "idlebench");
    Menu *menu = window->findChild<Menu *>();
    menu->setManualPort(port);

    double idleFrom = 0;
    bench::onFirstFrame(window.get(), [&](double) {
        bench::quietly([&] {
            menu->checkSerial();
            bench::turnUntil([&] { return !menu->busy(); });
        });
        if (menu->portInUse().isEmpty()) {
            std::fprintf(stderr, "idlebench: no connection to %s: %s\n", argv[1],
                         qPrintable(menu->statusText()));
            return app.exit(1);
        }
        // The answer is drawn first; from then on nothing should move.
        QTimer::singleShot(500, &app, [&] { idleFrom = bench::cpuMs(); });
        QTimer::singleShot(500 + idleMs, &app, [&] {
            bench::figure("idle_cpu_ms", bench::cpuMs() - idleFrom);
            app.quit();
        });
    });
    window->show();
    return app.exec();
}
