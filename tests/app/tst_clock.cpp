#include "menufixture.h"
#include "messages.h"

#include <QtTest>

using locksim::Options;
using namespace std::chrono_literals;

// Setting the lock's clock, against the simulated lock. The computer's zone is
// America/New_York here (see CMakeLists.txt), so UTC and local time differ.
class TestClock : public OmbrixTest, MenuFixture
{
    Q_OBJECT

    // Presses a family's control and waits until the setting is answered and
    // the answer shown.
    void press(Family family)
    {
        runToEnd([&] { family == Family::Utc ? menu->QVA5() : menu->QVA186(); });
    }

    void initTest() override
    {
        newMenu();
    }

private slots:
    void cleanup() { tearDown(); }

    void familiesOnTheWire_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("setting");
        QTest::newRow("QVA530/QVA540: UTC") << Family::Utc << "LightSaveFunc=0";
        QTest::newRow("QVA186: local time") << Family::Local << "LightSaveFunc=1";
    }

    void familiesOnTheWire()
    {
        QFETCH(Family, family);
        QFETCH(QString, setting);
        connectTo();

        press(family);

        const auto settings = sim->clockSettings();
        QCOMPARE(settings.size(), 1u);
        const QString sent = QString::fromStdString(settings[0].value);
        QVERIFY2(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d$").match(sent).hasMatch(),
                 qPrintable(sent));
        // Each command alone, ended by CR and no LF, in this order: the time
        // asked first (a port just opened tells nothing of whether the lock
        // is awake), then the setting and its read-back.
        QCOMPARE(receivedBy(*sim), ("Time?\r" + setting + "\rTime=" + sent + "\rTime?\r").toLatin1());

        // The time sent is the computer's clock in the family's base.
        const QDateTime now =
            family == Family::Utc ? QDateTime::currentDateTimeUtc() : QDateTime::currentDateTime();
        const QDateTime sentTime =
            QDateTime::fromString(sent, "yy-MM-dd,HH:mm:ss").addYears(100); // yy reads as 19yy
        QVERIFY2(qAbs(sentTime.time().secsTo(now.time())) <= 2, qPrintable(sent));
        QCOMPARE(sentTime.date(), now.date());

        QCOMPARE(lines(menu->statusText()).value(1), "Din dator har tidszonen: -0500");
    }

    void successShowsTheReportedTime()
    {
        // A lock a second ahead: its time, not the computer's, is shown.
        Options options;
        options.clockOffset = 1s;
        connectTo(options);

        press(Family::Utc);

        const QTime sent = QTime::fromString(
            QString::fromStdString(sim->clockSettings().at(0).value).mid(9), "HH:mm:ss");
        QCOMPARE(lines(menu->statusText()),
                 QStringList({"Klockan ställd till: " + sent.addSecs(1).toString("HH:mm:ss"),
                              "Din dator har tidszonen: -0500"}));
    }

    void failuresLeaveTheButtonEnabled_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("hangUpOn");
        QTest::addColumn<QString>("port");       // entered by hand; empty: the simulated lock's
        QTest::addColumn<QString>("firstLine");  // of the status
        QTest::addColumn<int>("lineCount");      // of the status
        QTest::addColumn<bool>("portStaysOpen");
        for (Family family : {Family::Utc, Family::Local}) {
            const char *name = family == Family::Utc ? "QVA5" : "QVA186";
            QTest::addRow("%s, silent lock", name)
                << family << true << "" << "" << "Låset svarade inte, så klockan ställdes inte." << 2 << true;
            QTest::addRow("%s, port missing", name)
                << family << false << "" << "/dev/ombrix-no-such-port"
                << "Kunde inte ansluta till enheten på /dev/ombrix-no-such-port." << 5 << false;
            QTest::addRow("%s, hang-up mid-sequence", name)
                << family << false << "Time?" << "" << "Anslutningen till låset bröts." << 4 << false;
        }
    }

    void failuresLeaveTheButtonEnabled()
    {
        QFETCH(Family, family);
        QFETCH(bool, silent);
        QFETCH(QString, hangUpOn);
        QFETCH(QString, port);
        QFETCH(QString, firstLine);
        QFETCH(int, lineCount);
        QFETCH(bool, portStaysOpen);
        Options options;
        options.silent = silent;
        options.hangUpOn = hangUpOn.toStdString();
        connectTo(options);
        if (!port.isEmpty())
            menu->setManualPort(port);
        QSignalSpy buttonChanges(menu.get(), family == Family::Utc ? &Menu::qva5DisabledChanged
                                                                   : &Menu::qva186DisabledChanged);

        press(family);

        const QStringList status = lines(menu->statusText());
        QCOMPARE(status.value(0), firstLine);
        QCOMPARE(status.size(), lineCount);
        QCOMPARE(buttonChanges.size(), 2); // disabled while asked, then enabled again
        QVERIFY(!menu->qva5Disabled());
        QVERIFY(!menu->qva186Disabled());
        QCOMPARE(!menu->portInUse().isEmpty(), portStaysOpen);
    }

    void buttonDisabledUntilTheSettingIsAnswered()
    {
        Options options;
        options.silent = true; // the time asked first goes unanswered
        connectTo(options);

        bool disabled = false, otherDisabled = true, enabledAgain = false;
        captureDiagnostics([&] {
            menu->QVA186();
            disabled = QTest::qWaitFor([&] { return menu->qva186Disabled(); });
            otherDisabled = menu->qva5Disabled();
            enabledAgain = QTest::qWaitFor([&] { return !menu->qva186Disabled(); }, 10000);
        });
        QVERIFY(disabled);
        QVERIFY(!otherDisabled);
        QVERIFY(enabledAgain);
        // The lock did not answer: nothing was set, and that is said, and
        // what to do about it.
        QCOMPARE(lines(menu->statusText()),
                 QStringList({"Låset svarade inte, så klockan ställdes inte.",
                              "Väck låset med en knapptryckning och tryck på samma knapp igen."}));
    }

    // "Visa tid i låset" says which clock the lock keeps, as the computer's
    // clock stood when the lock answered.
    void theLockTimeSaysWhichClockItKeeps_data()
    {
        QTest::addColumn<bool>("set"); // false: left as it started, on the computer's UTC
        QTest::addColumn<Family>("family");
        QTest::addColumn<int>("aheadMs"); // of what it was set to
        QTest::addColumn<QString>("line"); // the fourth, as a pattern
        const QString aSecond = "(på sekunden|1 s före|1 s efter)";
        const QString utc = "Låset går på UTC \\(" + aSecond + "\\): rätt för QVA530/QVA540, fel för QVA186\\.";
        const QString local = "Låset går på lokal tid \\(" + aSecond + "\\): rätt för QVA186, fel för QVA530/QVA540\\.";
        QTest::newRow("never set: the computer's UTC") << false << Family::Utc << 0 << utc;
        QTest::newRow("set for QVA530/QVA540") << true << Family::Utc << 0 << utc;
        QTest::newRow("set for QVA186") << true << Family::Local << 0 << local;
        QTest::newRow("three minutes ahead of UTC")
            << true << Family::Utc << 180'000
            << "Låset går varken på UTC eller lokal tid: (2 min 59 s|3 min 0 s|3 min 1 s) före UTC och "
               "[45] h [0-9]+ min [0-9]+ s före lokal tid\\. Ställ klockan med knappen för låsets typ\\.";
    }

    void theLockTimeSaysWhichClockItKeeps()
    {
        QFETCH(bool, set);
        QFETCH(Family, family);
        QFETCH(int, aheadMs);
        QFETCH(QString, line);
        connectTo();
        if (set)
            press(family);
        Options options = sim->options();
        options.clockOffset = std::chrono::milliseconds(aheadMs);
        sim->setOptions(options);

        runToEnd([&] { menu->checkTime(); });

        const QStringList status = lines(menu->statusText());
        QCOMPARE(status.size(), 4);
        QVERIFY2(QRegularExpression("^" + line + "$").match(status[3]).hasMatch(), qPrintable(status[3]));
    }
};

QTEST_MAIN(TestClock)
#include "tst_clock.moc"
