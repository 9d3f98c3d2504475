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

// What the person typed, on one line and unable to steer the terminal.
QString oneLine(const QString &text)
{
    return visibleText(text).replace(QLatin1Char('\n'), QChar(0x240a));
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
    // The usual start has no arguments, and then costs nothing here.
    if (argc <= 1)
        return std::nullopt;
    // A core application lives just long enough to read the arguments as the
    // system passed them (on Windows from the wide command line, which argv
    // mangles) and to name the program in the usage line; it needs no display.
    int count = argc;
    const QCoreApplication core(count, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sets and checks the clock of electronic locks over a serial cable.\n"
        "Without options it opens its window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the name and version and exits."));
    parser.addOptions({help, version});

    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(extra.first()));
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, KlockApp::title + QLatin1Char('\n'));
        return 0;
    }
    return std::nullopt;
}
