#include "platformstart.h"

#include "oneline.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A message with its context, copied: the context's texts need not outlive the call.
struct Held {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QtMessageHandler previous = nullptr;
QMutex mutex;
std::vector<Held> held;

// The platform plugin's own words, each with the plugin's name: its category
// is "qt.qpa." and the plugin's name (Qt's loader speaks as "qt.qpa.plugin").
// A plugin that gives up by itself says why in the fatal message, as Qt's
// loader does when no plugin said anything.
QString whatIsWrong(const QString &fatal)
{
    QStringList said;
    for (const Held &message : held) {
        const QString category = QString::fromLatin1(message.category);
        if (category.startsWith(QLatin1String("qt.qpa.")) && category != QLatin1String("qt.qpa.plugin"))
            said.append(category.mid(7) + QStringLiteral(": ") + message.text.trimmed());
    }
    return said.isEmpty() ? fatal.trimmed().section(QLatin1Char('\n'), 0, 0) : said.join(QStringLiteral("; "));
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QMutexLocker locker(&mutex);
    if (type != QtFatalMsg) {
        held.push_back({type, context.file, context.line, context.function, context.category, text});
        return;
    }
    QString why = oneLine(whatIsWrong(text));
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    const QString line =
        QStringLiteral("ombrix: Ombrix needs a desktop session: the window cannot open (%1).\n").arg(why);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(nullptr);
    // Qt aborts as this returns; nothing of the half-made application may run.
    std::_Exit(1);
}

} // namespace

PlatformStart::PlatformStart()
{
    previous = qInstallMessageHandler(holdOrEnd);
}

PlatformStart::~PlatformStart()
{
    qInstallMessageHandler(previous);
    std::vector<Held> passOn;
    {
        const QMutexLocker locker(&mutex);
        passOn.swap(held);
    }
    for (const Held &message : passOn) {
        qt_message_output(message.type,
                          {message.file.isNull() ? nullptr : message.file.constData(), message.line,
                           message.function.isNull() ? nullptr : message.function.constData(),
                           message.category.isNull() ? nullptr : message.category.constData()},
                          message.text);
    }
}
