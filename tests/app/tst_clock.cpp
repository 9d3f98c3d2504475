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
    void press(bool firstFamily)
    {
        runToEnd([&] { firstFamily ? menu->QVA5() : menu->QVA186(); });
    }

    void initTest() override
    {
        newMenu();
    }

private slots:
    void cleanup() { tearDown(); }

    void familiesOnTheWire_data()
    {
        QTest::addColumn<bool>("firstFamily");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("utc");
        QTest::newRow("QVA530/QVA540: UTC") << true << "LightSaveFunc=0" << true;
        QTest::newRow("QVA186: local time") << false << "LightSaveFunc=1" << false;
    }

    void familiesOnTheWire()
    {
        QFETCH(bool, firstFamily);
        QFETCH(QString, setting);
        QFETCH(bool, utc);
        connectTo();

        press(firstFamily);

        const auto settings = sim->clockSettings();
        QCOMPARE(settings.size(), 1u);
        const QString sent = QString::fromStdString(settings[0].value);
        QVERIFY2(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d$").match(sent).hasMatch(),
                 qPrintable(sent));
        // Each command alone, ended by CR and no LF, in this order.
        QCOMPARE(receivedBy(*sim), (setting + "\rTime=" + sent + "\rTime?\r").toLatin1());

        // The time sent is the computer's clock in the family's base.
        const QDateTime now = utc ? QDateTime::currentDateTimeUtc() : QDateTime::currentDateTime();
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

        press(true);

        const QTime sent = QTime::fromString(
            QString::fromStdString(sim->clockSettings().at(0).value).mid(9), "HH:mm:ss");
        QCOMPARE(lines(menu->statusText()),
                 QStringList({"Klockan ställd till: " + sent.addSecs(1).toString("HH:mm:ss"),
                              "Din dator har tidszonen: -0500"}));
    }

    void failuresLeaveTheButtonEnabled_data()
    {
        QTest::addColumn<bool>("firstFamily");
        QTest::addColumn<QString>("problem");
        for (bool first : {true, false}) {
            const char *family = first ? "QVA5" : "QVA186";
            QTest::addRow("%s, silent lock", family) << first << "silent";
            QTest::addRow("%s, port missing", family) << first << "missing";
            QTest::addRow("%s, hang-up mid-sequence", family) << first << "hang-up";
        }
    }

    void failuresLeaveTheButtonEnabled()
    {
        QFETCH(bool, firstFamily);
        QFETCH(QString, problem);
        Options options;
        options.silent = problem == "silent";
        options.hangUpOn = problem == "hang-up" ? "Time?" : "";
        connectTo(options);
        if (problem == "missing")
            menu->setManualPort("/dev/ombrix-no-such-port");
        QSignalSpy buttonChanges(menu.get(), firstFamily ? &Menu::qva5DisabledChanged
                                                         : &Menu::qva186DisabledChanged);

        press(firstFamily);

        const QStringList status = lines(menu->statusText());
        if (problem == "silent")
            QCOMPARE(status, QStringList{"Fel tid i enhet"});
        else if (problem == "missing")
            QCOMPARE(status.value(0), "Kunde inte ansluta till enheten på /dev/ombrix-no-such-port.");
        else
            QCOMPARE(status.value(0), "Anslutningen till låset bröts.");
        QCOMPARE(buttonChanges.size(), 2); // disabled while asked, then enabled again
        QVERIFY(!menu->qva5Disabled());
        QVERIFY(!menu->qva186Disabled());
        QCOMPARE(!menu->portInUse().isEmpty(), problem == "silent");
    }

    void buttonDisabledUntilTheSettingIsAnswered()
    {
        Options options;
        options.silent = true; // two quiet seconds
        connectTo(options);

        bool disabled = false, otherDisabled = true, enabledAgain = false;
        captureStdout([&] {
            menu->QVA186();
            disabled = QTest::qWaitFor([&] { return menu->qva186Disabled(); });
            otherDisabled = menu->qva5Disabled();
            enabledAgain = QTest::qWaitFor([&] { return !menu->qva186Disabled(); }, 10000);
        });
        QVERIFY(disabled);
        QVERIFY(!otherDisabled);
        QVERIFY(enabledAgain);
        QCOMPARE(menu->statusText(), "Fel tid i enhet");
    }
};

QTEST_MAIN(TestClock)
#include "tst_clock.moc"
