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

    // Presses a family's control and waits for its worker to end and its
    // changes to reach the view.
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

    void lockOffset_data()
    {
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("2 s behind") << -2000 << false;
        QTest::newRow("1 s behind") << -1000 << true;
        QTest::newRow("on time") << 0 << true;
        QTest::newRow("1 s ahead") << 1000 << true;
        QTest::newRow("2 s ahead") << 2000 << false;
    }

    void lockOffset()
    {
        QFETCH(int, offsetMs);
        QFETCH(bool, accepted);
        Options options;
        options.clockOffset = std::chrono::milliseconds(offsetMs);
        connectTo(options);

        press(true);

        const QStringList status = lines(menu->statusText());
        if (accepted) {
            QCOMPARE(status.size(), 2);
            QVERIFY2(status[0].startsWith("Klockan ställd till: "), qPrintable(status[0]));
            QCOMPARE(status[1], "Din dator har tidszonen: -0500");
        } else {
            QCOMPARE(status, QStringList{"Fel tid i enhet"});
        }
        QVERIFY(!menu->qva5Disabled());
    }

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
        QCOMPARE(buttonChanges.size(), 2); // disabled by the worker, then enabled again
        QVERIFY(!menu->qva5Disabled());
        QVERIFY(!menu->qva186Disabled());
        QCOMPARE(!menu->portInUse().isEmpty(), problem == "silent");
    }

    void buttonDisabledWhileTheWorkerRuns()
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

    void queryDuringAWorkerWaitsItsTurn()
    {
        Options options;
        options.replyDelay = 100ms;
        connectTo(options);

        bool workerStarted = false;
        captureStdout([&] {
            menu->QVA5();
            workerStarted = QTest::qWaitFor([&] { return !sim->commands().empty(); });
            menu->checkSerial(); // waits for the worker's whole sequence
            QVERIFY(answersShown(*menu));
        });

        QVERIFY(workerStarted);
        const auto commands = sim->commands();
        QCOMPARE(commands.size(), 4u);
        QCOMPARE(commands[0], "LightSaveFunc=0");
        QVERIFY(commands[1].starts_with("Time="));
        QCOMPARE(commands[2], "Time?");
        QCOMPARE(commands[3], "SerNo?");
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
    }

    void closingDropsWhatHasNotBegun()
    {
        Options options;
        options.silent = true;
        connectTo(options);

        bool queryStarted = false;
        captureStdout([&] {
            menu->checkSerial(); // a quiet second on the wire
            menu->QVA5();        // both wait their turn, then a second
            menu->QVA186();
            queryStarted = QTest::qWaitFor([&] { return !sim->commands().empty(); });
            menu.reset(); // closing while the query runs
        });

        QVERIFY(queryStarted);
        // The query finished; the two settings never began.
        QCOMPARE(sim->commands(), std::vector<std::string>{"SerNo?"});
    }

    void closingWhileAWorkerRunsLetsItFinish()
    {
        Options options;
        options.silent = true;
        connectTo(options);

        bool workerStarted = false;
        captureStdout([&] {
            menu->QVA5();
            workerStarted = QTest::qWaitFor([&] { return !sim->commands().empty(); });
            menu.reset(); // waits for the worker's exchange
        });

        QVERIFY(workerStarted);
        const auto commands = sim->commands();
        QCOMPARE(commands.size(), 3u);
        QCOMPARE(commands.back(), "Time?");
    }
};

QTEST_MAIN(TestClock)
#include "tst_clock.moc"
