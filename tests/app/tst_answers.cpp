/*
 * Feeds hand-made LockAnswer values to Messages::answer() and compares the status lines that come
 * back, with no lock or port involved. Each _data() slot fills a table, and Qt Test runs the slot
 * of the same name once per row, where QFETCH reads the columns by their names. The remaining
 * checks pass text through visibleText() and capture what diagnosticLine() prints, by leading
 * standard output into a temporary file for a while.
 */
#include "diagnostics.h"
#include "messages.h"
#include "testsupport.h"

#include <QtTest>

#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

// What the window says for each answer the lock worker gives, fed the answers
// themselves, and how text from outside is shown and printed: the window's
// words live here, the lock's replies and failures in tests/lock.
namespace {
const QString checkCable = QStringLiteral("Kontrollera att kabeln är ansluten samt att batterierna inte är "
                                          "slut (Vaknar låset vid knapptryckning?).");
// The same advice with "även" (also), for a port that did not open: there a line asking the user
// to check the port comes before it.
const QString checkCableToo = QStringLiteral("Kontrollera även att kabeln är ansluten samt att batterierna inte "
                                             "är slut (Vaknar låset vid knapptryckning?).");
const QString pressCtrlP = QStringLiteral("Tryck CTRL+P för att manuelt välja vilken comport som ska användas.");
} // namespace

class TestAnswers : public OmbrixTest
{
    Q_OBJECT

private slots:

    void inWords_data()
    {
        QTest::addColumn<LockAnswer>("answer");
        QTest::addColumn<QStringList>("status");
        // The second and third lines of every time answer. The LockTime rows here give no
        // instants, so no fourth line is expected; theTimeOverItsExchange() gives them and reads
        // that line.
        const QStringList families = {
            "Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)",
            "Lås av typen QVA186 ska vara inställda på lokal tid"};
        using Kind = LockFailure::Kind;

        QTest::newRow("the lock's time, date first")
            << LockAnswer(LockTime{"26-12-16", "10:11:12"}) << QStringList{"Tiden i låset är 26-12-16 10:11:12"} + families;
        // Both spaces of the sentence stay when date and time are empty, so the expected line ends
        // in two.
        QTest::newRow("no time: empty values")
            << LockAnswer(LockTime{}) << QStringList{"Tiden i låset är  "} + families;
        // CR (0x0d) becomes U+240D and ESC (0x1b) U+241B: 0x2400 plus the character's own code.
        QTest::newRow("the lock's text can neither break its line nor steer a terminal")
            << LockAnswer(LockTime{"26\r12", "\x1b[2J"})
            << QStringList{QString::fromUtf8("Tiden i låset är 26\u240d12 \u241b[2J")} + families;
        QTest::newRow("a serial number") << LockAnswer(SerialNumber{"1234567"}) << QStringList{"Serienummer: 1234567"};
        QTest::newRow("no serial number")
            << LockAnswer(SerialNumber{}) << QStringList{"Kunde inte läsa serienumret.", checkCable};
        // The zone line depends on the computer running the test, so the row asks zoneOffset()
        // instead of fixing a value.
        QTest::newRow("the clock set: the time the lock reported")
            << LockAnswer(ClockSetting{"12:00:01", true})
            << QStringList{"Klockan ställd till: 12:00:01", "Din dator har tidszonen: " + zoneOffset()};
        // Only the fourth flag tells this row from the unanswered read-back below, which leaves it
        // at its default: both have an empty time and two false flags before it.
        QTest::newRow("the lock did not answer before the set commands: nothing set")
            << LockAnswer(ClockSetting{"", false, false, false})
            << QStringList{"Låset svarade inte, så klockan ställdes inte.",
                           "Väck låset med en knapptryckning och tryck på samma knapp igen."};
        // A true third flag means that the read-back was answered. The wrong time itself is not
        // shown, and no cable advice follows; an empty time in the next row gives the same single
        // line.
        QTest::newRow("the clock not within a second")
            << LockAnswer(ClockSetting{"12:00:02", false, true}) << QStringList{"Fel tid i enhet"};
        QTest::newRow("the clock read back with no time")
            << LockAnswer(ClockSetting{"", false, true}) << QStringList{"Fel tid i enhet"};
        QTest::newRow("the clock's read-back never answered")
            << LockAnswer(ClockSetting{"", false, false})
            << QStringList{"Fel tid i enhet", "Låset svarade inte. " + checkCable};
        QTest::newRow("no lock found")
            << LockAnswer(LockFailure{Kind::NoLockFound, {}, {}})
            << QStringList{"Kunde inte hitta lås.", checkCable, pressCtrlP};
        QTest::newRow("a port that did not open, named")
            << LockAnswer(LockFailure{Kind::OpenFailed, "/dev/ombrix-no-such-port", "No such file or directory"})
            << QStringList{"Kunde inte ansluta till enheten på /dev/ombrix-no-such-port.",
                           "Fick error: No such file or directory", "Kontrollera att detta är korrekt comport.",
                           checkCableToo, pressCtrlP};
        QTest::newRow("a port typed with a line break stays on its line")
            << LockAnswer(LockFailure{Kind::OpenFailed, "COM3\rX", "Access denied"})
            << QStringList{QString::fromUtf8("Kunde inte ansluta till enheten på COM3\u240dX."), "Fick error: Access denied",
                           "Kontrollera att detta är korrekt comport.",
                           checkCableToo, pressCtrlP};
        // In the rows from here on the port's name appears in no expected line. The system's text
        // is shown when there is one; when it is empty, the second line has fixed words for that
        // kind of failure.
        const QString lost = QStringLiteral("Anslutningen till låset bröts.");
        QTest::newRow("hung up") << LockAnswer(LockFailure{Kind::HungUp, "/dev/pts/3", {}})
                                 << QStringList{lost, "Fick error: Enheten kopplades från.", checkCable, pressCtrlP};
        QTest::newRow("a write that failed, in the system's words")
            << LockAnswer(LockFailure{Kind::WriteFailed, "COM3", "I/O error"})
            << QStringList{lost, "Fick error: I/O error", checkCable, pressCtrlP};
        QTest::newRow("a write that failed, without words")
            << LockAnswer(LockFailure{Kind::WriteFailed, "COM3", {}})
            << QStringList{lost, "Fick error: Det gick inte att skriva till enheten.", checkCable, pressCtrlP};
        QTest::newRow("a write that did not finish")
            << LockAnswer(LockFailure{Kind::WriteTimedOut, "COM3", {}})
            << QStringList{lost, "Fick error: Skrivningen till enheten blev inte klar inom 5 sekunder.", checkCable,
                           pressCtrlP};
        QTest::newRow("the device gone, in the system's words")
            << LockAnswer(LockFailure{Kind::DeviceGone, "COM3", "The device does not recognize the command."})
            << QStringList{lost, "Fick error: The device does not recognize the command.", checkCable, pressCtrlP};
    }

    void inWords()
    {
        QFETCH(LockAnswer, answer);
        QFETCH(QStringList, status);
        // Comparing whole lists also catches a line too many or too few.
        QCOMPARE(lines(Messages::answer(answer)), status);
    }

    // The lock's time is compared over its exchange, not at one instant of
    // it: a lock on UTC is on UTC to the second whatever the computer's zone
    // (on UTC, or as the computer's clock where that is UTC). The words of
    // each verdict are tst_clockcomparison's.
    void theTimeOverItsExchange_data()
    {
        QTest::addColumn<LockAnswer>("answer");
        const auto at = [](int day, int hour, int minute, int second, int ms) {
            return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second, ms), Qt::UTC);
        };
        // Time? was written at 0.300 s and answered at 4.450 s, 4.15 s later. Against the answer's
        // instant alone 12:00:00 would be over 4 s behind; it agrees to the second because the
        // span compared starts at the writing.
        QTest::newRow("read as Time? was written, answered 4.15 s later")
            << LockAnswer(LockTime{"2026-12-16", "12:00:00", at(16, 12, 0, 4, 450), at(16, 12, 0, 0, 300),
                                   at(16, 12, 0, 4, 800)});
        // The time was read on the 18th at 23:59:58.900 and the date on the 19th at 00:00:00.100.
        // Joined as they stand they make a moment a day ahead, yet the lock must count as on the
        // second.
        QTest::newRow("the time's answer before midnight, the date's after")
            << LockAnswer(LockTime{"2026-12-19", "23:59:58", at(18, 23, 59, 58, 900), at(18, 23, 59, 58, 800),
                                   at(19, 0, 0, 0, 100)});
    }

    void theTimeOverItsExchange()
    {
        QFETCH(LockAnswer, answer);
        // value(3) gives an empty string when there are fewer than four lines, so a missing
        // verdict fails the check below instead of reading out of range.
        const QString fourth = lines(Messages::answer(answer)).value(3);
        QVERIFY2(fourth.contains(QStringLiteral("(på sekunden)")), qPrintable(fourth));
    }

    void visibleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text as it is") << "26-12-16 <b>12:00</b>" << "26-12-16 <b>12:00</b>";
        // The literal is split because \034 would be read as one octal escape. The length 5 is
        // needed too: without it the text would end at the NUL.
        QTest::newRow("NUL") << QString::fromUtf8("12\0" "34", 5) << QString::fromUtf8("12\u2400" "34");
        QTest::newRow("ESC sequence") << "\x1b[2J12" << QString::fromUtf8("\u241b[2J12");
        QTest::newRow("CR, tab") << "a\rb\tc" << QString::fromUtf8("a\u240db\u2409c");
        QTest::newRow("LF is the status's own") << "a\nb" << "a\nb";
        // Split after \x7f since a hex escape takes in every hex digit that follows, the b
        // included. DEL has a symbol of its own, U+2421, outside the 0x2400 sum used for the codes
        // below 0x20.
        QTest::newRow("DEL and C1") << QString::fromUtf8("a\x7f" "b\u0085" "c")
                                    << QString::fromUtf8("a\u2421" "b\ufffd" "c");
        QTest::newRow("letters beyond ASCII kept") << QString::fromUtf8("låsé") << QString::fromUtf8("låsé");
        // Neither a line nor the direction of the text can be changed from outside.
        const QString mark(QChar::ReplacementCharacter);
        QTest::newRow("line separator") << QString::fromUtf8("Time=\u2028" "12:00:00") << "Time=" + mark + "12:00:00";
        QTest::newRow("paragraph separator") << QString::fromUtf8("a\u2029" "b") << "a" + mark + "b";
        QTest::newRow("next line") << QString::fromUtf8("a\u0085" "b") << "a" + mark + "b";
        QTest::newRow("vertical tab, form feed") << "a\vb\fc" << QString::fromUtf8("a\u240b" "b\u240c" "c");
        // These twelve are the direction characters of breaksLinesOrSetsDirection() in
        // visibletext.cpp, its ranges written out; one added there needs a row here.
        for (const char16_t bidi : {u'\u202a', u'\u202b', u'\u202c', u'\u202d', u'\u202e', u'\u2066', u'\u2067',
                                    u'\u2068', u'\u2069', u'\u200e', u'\u200f', u'\u061c'}) {
            QTest::addRow("bidi control U+%04X", unsigned(bidi))
                << QStringLiteral("26-12-16 ") + QChar(bidi) + QStringLiteral("12:13:42")
                << QStringLiteral("26-12-16 ") + mark + QStringLiteral("12:13:42");
        }
        QTest::newRow("right-to-left letters kept") << QString::fromUtf8("سلام") << QString::fromUtf8("سلام");
    }

    void visibleText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The leading :: is needed: inside the class the plain name means this slot, which hides
        // the function under test.
        QCOMPARE(::visibleText(text), shown);
    }

    // The lock link's diagnostic lines reach standard output as the program
    // prints them: each on a line of its own, made visible, whatever thread
    // said it.
    void diagnosticLinesArePrintedVisibly()
    {
        printDiagnostics();
        // The length counts UTF-8 bytes and carries the text past its NUL: 8 for the time, 1 for
        // ESC, 3 for "[2J", 1 for NUL, 3 for U+202E and 1 for x make 17.
        const QString fromLock = QString::fromUtf8("12:00:00\x1b[2J\0\u202e" "x", 17);
        const QByteArray printed = captureStdout([&] {
            diagnosticLine(QStringLiteral("Found lock on port: COM3"));
            // Joined inside the capture, so that the thread's line is said before standard output
            // is put back, and after the first line.
            std::thread([&] { diagnosticLine(fromLock); }).join();
        });
        QCOMPARE(printed, QByteArray("Found lock on port: COM3\n")
                              + QString::fromUtf8("12:00:00\u241b[2J\u2400\ufffdx\n").toUtf8());
        // What follows the first LF is the second line with its own LF, which diagnosticBytes()
        // must give byte for byte.
        QCOMPARE(diagnosticBytes(fromLock), printed.mid(printed.indexOf('\n') + 1));
    }

private:
    // What fn writes to standard output.
    static QByteArray captureStdout(const std::function<void()> &fn)
    {
        QTemporaryFile file;
        if (!file.open())
            qFatal("cannot make a temporary file");
        // Text still buffered from before goes out now, or it would end up in the file.
        std::fflush(stdout);
        // The swap is made on the descriptor, so it holds for every thread; this copy is the way
        // back.
        const int saved = dup(STDOUT_FILENO);
        dup2(file.handle(), STDOUT_FILENO);
        fn();
        // Flushed while the descriptor still leads to the file; later, what fn left in the buffer
        // would go to the real output and be missing from the result.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        // The duplicated descriptor shares its position with the file's handle, which the writes
        // have moved to the end.
        file.seek(0);
        return file.readAll();
    }
};

// Runs on a core application, so no display or platform plugin is needed.
QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
