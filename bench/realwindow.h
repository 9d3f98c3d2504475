#pragma once
// The program's own window, built from the layout beside the bench as the
// program builds it.

#include "klockapp.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace bench {

// Ends the bench with the reason when the window cannot be built.
inline std::unique_ptr<QQuickWindow> realWindow(QQmlEngine &engine, const char *benchName)
{
    QString error;
    std::unique_ptr<QQuickWindow> window(
        KlockApp::build(engine, QCoreApplication::applicationDirPath(), &error));
    if (!window) {
        std::fprintf(stderr, "%s: %s\n", benchName, qPrintable(error));
        std::exit(1);
    }
    return window;
}

} // namespace bench
