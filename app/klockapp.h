#pragma once

#include <QGuiApplication>
#include <QString>

class QQmlEngine;
class QQuickWindow;

// The application: one window, titled and with the icon, whose content the
// layout resource beside the program declares.
class KlockApp : public QGuiApplication
{
    Q_OBJECT

public:
    static const QString title; // "Ombrix" and the version
    static inline const QString icon = QStringLiteral("ombrix_symbol_72.png");
    static inline const QString layout = QStringLiteral("ombrix.qml");

    // Qt Quick settings that must precede the application object: the program
    // writes no files, so no compiled-QML cache, and the software renderer (four
    // buttons and a label need no GPU, and it leaves no shader caches behind).
    static void prepare();

    KlockApp(int &argc, char **argv);

    // Builds the window and runs the event loop until it is closed. Without the
    // layout resource there would be a window with no controls: it says so on
    // standard error and returns non-zero instead.
    int run();

    // Makes the types the layout resource uses known to QML.
    static void registerTypes();
    // The window declared by the layout resource in `dir`, titled and with the
    // icon, not yet shown; nullptr with *error saying why when it cannot be built.
    static QQuickWindow *build(QQmlEngine &engine, const QString &dir, QString *error);
};
