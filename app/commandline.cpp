#include "commandline.h"

#include "klockapp.h"
#include "oneline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <cstdio>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

// All of this runs before the window's application object is made, and makes
// no application object of its own: Qt's modules install their accessibility
// (Qt Quick's accessible items among it) as they load, and Qt takes that away
// again when the first application object goes, so that a screen reader would
// see a window with nothing in it.

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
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
// the command line or in QT_QPA_PLATFORM (offscreen, say) may need none: that
// Qt has it is checked below, and whether it starts is Qt's to tell
// (PlatformStart).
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

// The arguments as the system passed them, as the application object reads
// them: on Windows from the wide command line, which argv mangles.
QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.append(QString::fromWCharArray(wide[i]));
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
#endif
    return arguments;
}

// The program's own folder, which is among Qt's library paths (an installation
// on Windows keeps Qt's plugins there); empty where it cannot be told.
QString programFolder()
{
#ifdef Q_OS_WIN
    wchar_t path[32768];
    const DWORD size = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return size == 0 || size >= std::size(path) ? QString()
                                                : QFileInfo(QString::fromWCharArray(path, size)).absolutePath();
#else
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.canonicalFilePath()).absolutePath() : QString();
#endif
}

// The platforms Qt can open a window on here, as its own plugin loader finds
// them: the keys in the metadata of the plugins in the folder named by
// -platformpluginpath (or QT_QPA_PLATFORM_PLUGIN_PATH) and in "platforms" in
// each of Qt's library paths (those in QT_PLUGIN_PATH, Qt's own plugin folder
// and the program's folder). The metadata is read without loading a plugin.
QStringList platformsThere(const QString &pluginPath)
{
    QStringList folders;
    if (!pluginPath.isEmpty())
        folders.append(pluginPath);
    QStringList libraryPaths = qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    libraryPaths << QLibraryInfo::path(QLibraryInfo::PluginsPath) << programFolder();
    for (const QString &path : libraryPaths) {
        if (!path.isEmpty())
            folders.append(path + QStringLiteral("/platforms"));
    }
    QStringList keys;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files)) {
            if (!QLibrary::isLibrary(file))
                continue;
            const QJsonObject meta =
                QPluginLoader(dir.filePath(file)).metaData().value(QLatin1String("MetaData")).toObject();
            for (const QJsonValue key : meta.value(QLatin1String("Keys")).toArray())
                keys.append(key.toString().toLower());
        }
    }
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

// A platform named that Qt does not have: Qt would abort over it, and the
// person is told in one line which it has. Read as Qt reads it: -platform, else
// QT_QPA_PLATFORM; a list separated by ';' of which Qt takes the first it has,
// each name followed by its own arguments after ':'. Where Qt finds no platform
// at all, it is left to say so itself.
std::optional<int> refuseUnknownPlatform(const QString &fromCommandLine, const QString &pluginPathFromCommandLine)
{
    const bool onCommandLine = !fromCommandLine.isEmpty();
    const QString named = onCommandLine ? fromCommandLine : qEnvironmentVariable("QT_QPA_PLATFORM");
    if (named.isEmpty())
        return std::nullopt;
    const QStringList there = platformsThere(pluginPathFromCommandLine.isEmpty()
                                                 ? qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH")
                                                 : pluginPathFromCommandLine);
    if (there.isEmpty())
        return std::nullopt;
    for (const QString &entry : named.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (there.contains(entry.section(QLatin1Char(':'), 0, 0).toLower()))
            return std::nullopt;
    }
    print(stderr, QStringLiteral("ombrix: %1: Qt has no such platform here; %2, or name one of: %3.\n")
                      .arg(oneLine((onCommandLine ? QStringLiteral("-platform ") : QStringLiteral("QT_QPA_PLATFORM="))
                                   + named),
                           onCommandLine ? QStringLiteral("leave it out") : QStringLiteral("unset it"),
                           there.join(QStringLiteral(", "))));
    return 1;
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
    // The usual start has no arguments and names no platform, and then costs
    // next to nothing here.
    if (argc <= 1 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return refuseWithoutDisplay(false);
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
                                     QStringLiteral("Shows the name and version, and the Qt it runs on, and exits."));
    parser.addOptions({help, version});
    addQtOptions(parser);

    if (!parser.parse(argumentsOf(argc, argv)))
        return refuse(parser.errorText());
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(extra.first()));
    if (parser.isSet(help)) {
        // Named as the person knows it (with no application object, Qt names
        // it "<executable_name>").
        QString text = parser.helpText();
        const QString unnamed = QStringLiteral("Usage: <executable_name>");
        if (text.startsWith(unnamed))
            text.replace(0, unnamed.size(), QStringLiteral("Usage: ombrix"));
        print(stdout, text);
        return 0;
    }
    if (parser.isSet(version)) {
        // The Qt whose libraries were loaded, which need not be the one built
        // against: a support question is answered from this one line.
        print(stdout, QStringLiteral("%1 (Qt %2)\n").arg(KlockApp::title, QLatin1String(qVersion())));
        return 0;
    }
    if (std::optional<int> status = refuseWithoutDisplay(parser.isSet(QStringLiteral("platform"))))
        return status;
    return refuseUnknownPlatform(parser.value(QStringLiteral("platform")),
                                 parser.value(QStringLiteral("platformpluginpath")));
}
