#include "messages.h"
#include "testsupport.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QtTest>

// The help's table of messages (docs/hjalp.md, "Meddelandena i statusrutan")
// against the texts the program shows: every status message has its row, and
// every text the table quotes is one the program shows, word for word. A value
// in a message (a port, a time) is "…" on both sides: the messages are made
// here with "…" for every value.
namespace {

const QString value = QStringLiteral("…");

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

// A line of the program's as the help quotes it: a time difference is a value,
// and values side by side (the lock's date and time) are one.
QString asQuoted(QString line)
{
    static const QRegularExpression difference(
        QStringLiteral("(?:[0-9]+ dygn )?(?:[0-9]+ h )?(?:[0-9]+ min )?[0-9]+ s (?:före|efter)|på sekunden"));
    static const QRegularExpression values(QStringLiteral("…(?: …)+"));
    return line.replace(difference, value).replace(values, value);
}

// Every status the program shows, each as its lines.
QList<QStringList> programMessages()
{
    using Kind = LockFailure::Kind;
    QStringList texts{
        Messages::greeting,
        Messages::working,
        Messages::answer(LockTime{value, value, {}}),
        Messages::answer(SerialNumber{value}),
        Messages::answer(SerialNumber{}),
        Messages::clockSet(value, value),
        Messages::notSetAsleep(),
        Messages::answer(ClockSetting{value, false, true}),
        Messages::answer(ClockSetting{value, false, false}),
        Messages::helpMissing(),
        Messages::helpNotOpened(value),
        Messages::answer(LockFailure{Kind::WriteFailed, value, {}}), // in the program's words
    };
    for (Kind kind : {Kind::NoLockFound, Kind::OpenFailed, Kind::HungUp, Kind::WriteFailed, Kind::WriteTimedOut,
                      Kind::DeviceGone})
        texts.append(Messages::answer(LockFailure{kind, value, value}));
    // The fourth line, each of its kinds, with differences of a day and more.
    using Compared = ClockComparison::Kind;
    for (int kind = int(Compared::Utc); kind <= int(Compared::SameNeither); ++kind) {
        const ClockComparison comparison{Compared(kind), 90061, -3599, value};
        texts.append(Messages::lockTime(value, value) + QLatin1Char('\n') + Messages::clockComparison(comparison));
    }
    QList<QStringList> messages;
    for (const QString &text : texts) {
        QStringList quoted;
        for (const QString &line : lines(text))
            quoted.append(asQuoted(line));
        messages.append(quoted);
    }
    return messages;
}

// What the window itself says: every text in the layout.
QSet<QString> windowTexts()
{
    QSet<QString> texts;
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    for (const auto &match : literal.globalMatch(readFile(QStringLiteral(OMBRIX_SOURCE_DIR "/resources/ombrix.qml"))))
        texts.insert(match.captured(1));
    return texts;
}

struct Row {
    int line = 0;                // in the file, from 1
    QStringList quotedFirst;     // the texts quoted in its first column
    QStringList quotedElsewhere; // and in the others
};

// The rows of the table of messages: the tables in its section whose first
// column holds the messages ("Meddelandet börjar med", "Fjärde raden").
QList<Row> tableOfMessages()
{
    const QStringList markdown = lines(readFile(QStringLiteral(OMBRIX_SOURCE_DIR "/docs/hjalp.md")));
    static const QRegularExpression quote(QStringLiteral("\"([^\"]*)\""));
    const auto quoted = [](const QString &cell) {
        QStringList texts;
        for (const auto &match : quote.globalMatch(cell))
            texts.append(match.captured(1));
        return texts;
    };
    QList<Row> rows;
    bool inSection = false, inTable = false, ofMessages = false;
    for (int i = 0; i < markdown.size(); ++i) {
        const QString &line = markdown[i];
        if (line.startsWith(QLatin1String("## ")))
            inSection = line == QLatin1String("## Meddelandena i statusrutan");
        const bool tableLine = inSection && line.startsWith(QLatin1Char('|'));
        if (!tableLine) {
            inTable = false;
            continue;
        }
        QStringList cells = line.split(QLatin1Char('|'));
        cells = cells.mid(1, cells.size() - 2);
        if (!inTable) { // the header
            inTable = true;
            const QString first = cells.value(0).trimmed();
            ofMessages = first == u"Meddelandet börjar med" || first == u"Fjärde raden";
            continue;
        }
        if (!ofMessages || cells.value(0).startsWith(QLatin1String("---")))
            continue;
        Row row{i + 1, quoted(cells.value(0)), {}};
        for (const QString &cell : cells.mid(1))
            row.quotedElsewhere += quoted(cell);
        rows.append(row);
    }
    return rows;
}

} // namespace

class TestHelpText : public OmbrixTest
{
    Q_OBJECT

    QList<QStringList> messages;
    QList<Row> rows;
    QSet<QString> programLines;

    void initCase() override
    {
        messages = programMessages();
        rows = tableOfMessages();
        for (const QStringList &message : messages)
            programLines += QSet<QString>(message.begin(), message.end());
    }

private slots:
    // Each message has its row: its first line is quoted first in a row, and
    // so is every line that tells it apart from others that begin alike (the
    // reason a connection ended, the fourth line of the lock's time).
    void everyMessageHasItsRow()
    {
        QVERIFY2(rows.size() > 10, "no table of messages found in docs/hjalp.md");
        QSet<QString> quotedFirst, quotedAnywhere;
        for (const Row &row : rows) {
            quotedFirst += QSet<QString>(row.quotedFirst.begin(), row.quotedFirst.end());
            quotedAnywhere += QSet<QString>(row.quotedFirst.begin(), row.quotedFirst.end());
            quotedAnywhere += QSet<QString>(row.quotedElsewhere.begin(), row.quotedElsewhere.end());
        }
        QHash<QString, QList<QStringList>> byFirstLine;
        for (const QStringList &message : messages)
            byFirstLine[message.first()].append(message);
        QStringList missing;
        for (const QStringList &message : messages) {
            if (!quotedFirst.contains(message.first()))
                missing.append(QStringLiteral("no row for \"%1\"").arg(message.first()));
            for (const QString &line : message.mid(1)) {
                const auto &alike = byFirstLine[message.first()];
                const bool inAll = std::all_of(alike.begin(), alike.end(),
                                               [&](const QStringList &other) { return other.contains(line); });
                if (!inAll && !quotedAnywhere.contains(line))
                    missing.append(QStringLiteral("\"%1\" is not quoted, though it tells \"%2\" apart")
                                       .arg(line, message.first()));
            }
        }
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // What the table quotes is the program's own: in a row's first column a
    // whole line of a message; elsewhere a line or its beginning, or a text of
    // the window (a button's name).
    void everyQuoteIsTheProgramsOwn()
    {
        const QSet<QString> window = windowTexts();
        QStringList strange;
        for (const Row &row : rows) {
            for (const QString &quote : row.quotedFirst) {
                if (!programLines.contains(quote))
                    strange.append(QStringLiteral("docs/hjalp.md:%1: \"%2\" is no line the program shows")
                                       .arg(row.line).arg(quote));
            }
            for (const QString &quote : row.quotedElsewhere) {
                const bool begins = std::any_of(programLines.begin(), programLines.end(),
                                                [&](const QString &line) { return line.startsWith(quote); });
                if (!begins && !window.contains(quote))
                    strange.append(QStringLiteral("docs/hjalp.md:%1: \"%2\" is no text the program shows")
                                       .arg(row.line).arg(quote));
            }
        }
        QVERIFY2(strange.isEmpty(), qPrintable(strange.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestHelpText)
#include "tst_helptext.moc"
