#include "klockapp.h"

#include "accessiblebuttons.h"
#include "menu.h"
#include "oneline.h"
#include "termination.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Generated with the C++ types of the QML module Ombrix.
void qml_register_types_Ombrix();

const QString KlockApp::title = QStringLiteral("Ombrix " OMBRIX_VERSION);

void KlockApp::prepare()
{
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

KlockApp::KlockApp(int &argc, char **argv)
    : QGuiApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Ombrix"));
    setApplicationVersion(QStringLiteral(OMBRIX_VERSION));
    // The desktop entry's name, so that Wayland docks match the window to it.
    setDesktopFileName(QStringLiteral("se.ombrix.Ombrix"));
    registerTypes();
}

void KlockApp::registerTypes()
{
    qml_register_types_Ombrix();
}

namespace {

// Qt Quick Controls takes a style that is not one of its own for a QML module
// of that name; where there is none, loading the layout fails on that module.
QString unknownStyle(const QList<QQmlError> &errors)
{
    const QString style = QQuickStyle::name();
    if (style.isEmpty())
        return {};
    const QString notThere = QStringLiteral("module \"%1\" is not installed").arg(style);
    for (const QQmlError &error : errors) {
        if (error.description() == notThere)
            return QStringLiteral("the style \"%1\" is unknown (-style or QT_QUICK_CONTROLS_STYLE); "
                                  "leave it out to use the default style.")
                .arg(oneLine(style));
    }
    return {};
}

} // namespace

QQuickWindow *KlockApp::build(QQmlEngine &engine, const QString &dir, QString *error)
{
    const QString path = QDir(dir).filePath(layout);
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("the layout resource %1 is missing").arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    QQmlComponent component(&engine, QUrl::fromLocalFile(path));
    // After Qt Quick's own (loading the layout's imports installs it), so that it
    // is asked first; and before any item is made: with a screen reader running
    // from the start, each item's interface is asked for as the item is made, and
    // the first one made is kept for the item's life.
    if (component.isReady())
        installAccessibleButtons();
    std::unique_ptr<QObject> root(component.isReady() ? component.create() : nullptr);
    if (!root) {
        *error = unknownStyle(component.errors());
        if (error->isEmpty())
            *error = QStringLiteral("the layout resource %1 cannot be loaded:\n%2")
                         .arg(QDir::toNativeSeparators(path), component.errorString().trimmed());
        return nullptr;
    }
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window || !window->findChild<Menu *>()) {
        *error = QStringLiteral("the layout resource %1 declares no window holding a Menu")
                     .arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    root.release();
    window->setTitle(title);
    window->setIcon(QIcon(QDir(dir).filePath(icon)));
    return window;
}

int KlockApp::run()
{
    setWindowIcon(QIcon(QDir(applicationDirPath()).filePath(icon)));
    QQmlEngine engine;
    QString error;
    std::unique_ptr<QQuickWindow> window(build(engine, applicationDirPath(), &error));
    if (!window) {
        std::fprintf(stderr, "ombrix: %s\n", qPrintable(error));
#ifdef Q_OS_WIN
        // A Windows GUI program has no console to show standard error in.
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(error.utf16()), L"Ombrix",
                    MB_OK | MB_ICONERROR);
#endif
        return 1;
    }
    connect(&engine, &QQmlEngine::quit, this, &QGuiApplication::quit);
    // However the program is asked to end, it ends as closing the window does.
    Menu *menu = window->findChild<Menu *>();
    connect(this, &QCoreApplication::aboutToQuit, menu, &Menu::finish, Qt::DirectConnection);
    quitOnTerminationRequests(*this);
    window->show();
    return exec();
}
