// Start-up of the real program to its first frame. Does what app/main.cpp and
// KlockApp::run() do, step for step, and records when the window's first frame
// was handed over, counted from the moment the launching script exec'd us; then
// prints that and the peak memory so far, and leaves. Asserts nothing.

#include "benchsupport.h"
#include "realwindow.h"
#include "klockapp.h"

#include <QDir>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    const double launchedAt = bench::launchedAtMs(argc, argv);

    KlockApp::prepare();
    KlockApp app(argc, argv);
    app.setWindowIcon(QIcon(QDir(app.applicationDirPath()).filePath(KlockApp::icon)));
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> window = bench::realWindow(engine, "startupbench");
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QGuiApplication::quit);
    bench::onFirstFrame(window.get(), [&](double at) {
        bench::figure("startup_ms", at - launchedAt);
        bench::figure("startup_rss_kib", double(bench::maxRssKiB()));
        app.quit();
    });
    window->show();
    return app.exec();
}
