#include "commandline.h"

#include "klockapp.h"
#include "protocol.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// What the person typed, on one line, unable to steer the terminal, and short
// enough to read.
QString oneLine(const QString &text)
{
    constexpr qsizetype kMost = 200;
    QString line = visibleText(text).replace(QLatin1Char('\n'), QChar(0x240a));
    if (line.size() > kMost)
        line = line.left(kMost - 1) + QChar(0x2026);
    return line;
}

// Options that every Qt program takes, and which the application object reads
// and removes from the command line itself; here they are only let through.
void addQtOptions(QCommandLineParser &parser)
{
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                             "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                             "stylesheet", "qmljsdebugger", "dialogs", "fontengine"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "widgetcount"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Without a display the window cannot open, and Qt would abort over its
// platform plugin; the person is told in one line instead. A platform named on
// the command line or in QT_QPA_PLATFORM (offscreen, say) is Qt's to judge.
std::optional<int> refuseWithoutDisplay(bool platformNamed)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const auto set = [](const char *name) { return !qEnvironmentVariableIsEmpty(name); };
    if (!platformNamed && !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        print(stderr, QStringLiteral("ombrix: Ombrix needs a desktop session: no display is set "
                                     "(DISPLAY or WAYLAND_DISPLAY).\n"));
        return 1;
    }
#else
    Q_UNUSED(platformNamed);
#endif
    return std::nullopt;
}

int refuse(const QString &why)
{
    print(stderr,
          QStringLiteral("ombrix: %1 ombrix --help lists the options.\n").arg(oneLine(why)));
    return 2;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char **argv)
{
    // The usual start has no arguments, and then costs next to nothing here.
    if (argc <= 1)
        return refuseWithoutDisplay(false);
    // A core application lives just long enough to read the arguments as the
    // system passed them (on Windows from the wide command line, which argv
    // mangles) and to name the program in the usage line; it needs no display.
    int count = argc;
    const QCoreApplication core(count, argv);
    QCommandLineParser parser;
    // As every Qt program reads it: -platform is one option, not eight letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Sets and checks the clock of electronic locks over a serial cable.\n"
        "Without options it opens its window. Qt's own options (-platform, -style,\n"
        "-reverse, -session and the others) are taken as by every Qt program."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the name and version and exits."));
    parser.addOptions({help, version});
    addQtOptions(parser);

    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(extra.first()));
    if (parser.isSet(help)) {
        // Named as the person knows it, not by the path it was started from.
        QString text = parser.helpText();
        const QString started = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
        if (text.startsWith(started))
            text.replace(0, started.size(), QStringLiteral("Usage: ombrix"));
        print(stdout, text);
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, KlockApp::title + QLatin1Char('\n'));
        return 0;
    }
    return refuseWithoutDisplay(parser.isSet(QStringLiteral("platform")));
}
