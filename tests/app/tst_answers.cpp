#include "messages.h"
#include "testsupport.h"

#include <QtTest>

// What the window says for each answer the lock worker gives, fed the answers
// themselves: the window's words live here, the lock's replies and failures
// in tests/lock.
namespace {
const QString checkCable = QStringLiteral("Kontrollera att kabeln är ansluten samt att batterierna inte är "
                                          "slut (Vaknar låset vid knapptryckning?).");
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
        const QStringList families = {
            "Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)",
            "Lås av typen QVA186 ska vara inställda på lokal tid"};
        using Kind = LockFailure::Kind;

        QTest::newRow("the lock's time, date first")
            << LockAnswer(LockTime{"26-12-16", "10:11:12"}) << QStringList{"Tiden i låset är 26-12-16 10:11:12"} + families;
        QTest::newRow("no time: empty values")
            << LockAnswer(LockTime{}) << QStringList{"Tiden i låset är  "} + families;
        QTest::newRow("the lock's text can neither break its line nor steer a terminal")
            << LockAnswer(LockTime{"26\r12", "\x1b[2J"})
            << QStringList{QString::fromUtf8("Tiden i låset är 26\u240d12 \u241b[2J")} + families;
        QTest::newRow("a serial number") << LockAnswer(SerialNumber{"1234567"}) << QStringList{"Serienummer: 1234567"};
        QTest::newRow("no serial number")
            << LockAnswer(SerialNumber{}) << QStringList{"Kunde inte läsa serienumret.", checkCable};
        QTest::newRow("the clock set: the time the lock reported")
            << LockAnswer(ClockSetting{"12:00:01", true})
            << QStringList{"Klockan ställd till: 12:00:01", "Din dator har tidszonen: " + zoneOffset()};
        QTest::newRow("the clock not within a second")
            << LockAnswer(ClockSetting{"12:00:02", false}) << QStringList{"Fel tid i enhet"};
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
        QCOMPARE(lines(Messages::answer(answer)), status);
    }
};

QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
