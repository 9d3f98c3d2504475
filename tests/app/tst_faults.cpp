#include "menufixture.h"
#include "messages.h"

#include <QtTest>

using locksim::Options;
using namespace std::chrono_literals;

// A lock that misbehaves or goes away: bounded waits, a message of the tool's
// own, and a window that goes on working.
class TestFaults : public OmbrixTest, MenuFixture
{
    Q_OBJECT


    void run(const QString &action)
    {
        runToEnd([&] { QMetaObject::invokeMethod(menu.get(), action.toLatin1().constData()); });
    }

    void initTest() override
    {
        // Discovery finds whichever simulated lock is current.
        newMenu(new LockWorker(systemNow, [this] {
            return QList<ListedPort>{{portOf(*sim), QStringLiteral("Bossa Program Port"), QString()}};
        }));
    }

private slots:
    void cleanup() { tearDown(); }

    void hangUpMidExchangeThenANewLock_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("hangUpOn");
        QTest::newRow("time query, before the date") << "checkTime" << "Date?";
        QTest::newRow("serial query") << "checkSerial" << "SerNo?";
        QTest::newRow("clock setting, first command") << "QVA5" << "LightSaveFunc=0";
        QTest::newRow("clock setting, after the time was sent") << "QVA186" << "Time?";
    }

    void hangUpMidExchangeThenANewLock()
    {
        QFETCH(QString, action);
        QFETCH(QString, hangUpOn);
        Options options;
        options.hangUpOn = hangUpOn.toStdString();
        sim = startSimLock(options);

        run(action);
        QCOMPARE(lines(menu->statusText()).first(), "Anslutningen till låset bröts.");
        QCOMPARE(lines(menu->statusText()).value(1), "Fick error: " + Messages::deviceHungUp);
        QVERIFY(menu->portInUse().isEmpty());
        QVERIFY(!menu->qva5Disabled() && !menu->qva186Disabled());

        sim = startSimLock(); // the lock is back, on another port
        run(action);
        QVERIFY2(!menu->statusText().startsWith("Anslutningen"), qPrintable(menu->statusText()));
        QCOMPARE(menu->portInUse(), portOf(*sim));
    }

    void strayLinesStayOutOfLaterExchanges_data()
    {
        QTest::addColumn<Options>("options");
        Options twice;
        twice.answerTwice = true;
        twice.cannedReplies = {{"SerNo?", "SerNo: 42\r\n"}};
        QTest::newRow("every answer twice") << twice;
        Options event;
        event.cannedReplies = {{"SerNo?", "SerNo: 42\r\n"}};
        event.unsolicitedLine = "EVT door 0042\r\n";
        event.unsolicitedAfterReply = 100ms;
        QTest::newRow("an event line after each answer") << event;
    }

    void strayLinesStayOutOfLaterExchanges()
    {
        QFETCH(Options, options);
        sim = startSimLock(options);
        for (int round = 0; round < 2; ++round) {
            run("checkSerial");
            QCOMPARE(menu->statusText(), "Serienummer: 42");
            // The stray line arrives while nothing reads.
            QVERIFY(QTest::qWaitFor([&] { return sim->unread() == 0; }, 10000));
            QTest::qWait(300);
        }
        // What the lock sent between exchanges is dropped as the next begins.
        sim->setOptions({});
        run("checkSerial");
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
    }

    void aPortGoneAgainAfterReopeningIsReported()
    {
        sim = startSimLock();
        int listings = 0;
        std::atomic_bool gone = false; // what the system says of the device
        newMenu(new LockWorker(
            systemNow,
            [&] {
                ++listings;
                return QList<ListedPort>{{portOf(*sim), QStringLiteral("Bossa Program Port"), QString()}};
            },
            {{}, [&] { return gone.load(); }}));
        run("QVA5");
        QVERIFY2(menu->statusText().startsWith("Klockan ställd till: "), qPrintable(menu->statusText()));
        QCOMPARE(listings, 1);

        // Every port now looks gone as soon as it is open: one reopen, then the
        // status says so and nothing more is tried.
        gone = true;
        run("QVA5");
        QCOMPARE(lines(menu->statusText()).first(), "Anslutningen till låset bröts.");
        QCOMPARE(listings, 2);
        QVERIFY(!menu->qva5Disabled());
    }

    void babblingAndDrippingLocks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("drip");
        QTest::newRow("babble, query") << "checkSerial" << false;
        QTest::newRow("babble, clock setting") << "QVA5" << false;
        QTest::newRow("a byte every 0.9 s, query") << "checkSerial" << true;
        QTest::newRow("a byte every 0.9 s, clock setting") << "QVA5" << true;
    }

    void babblingAndDrippingLocks()
    {
        QFETCH(QString, action);
        Options options;
        QFETCH(bool, drip);
        if (drip)
            options.dripInterval = 900ms; // each byte renews the quiet second
        else
            options.babble = true;
        sim = startSimLock(options);

        run(action); // every read ends at its deadline; nothing waits for ever
        // No line came: no serial number; no answer to the time asked before
        // the set commands, so none was sent.
        QCOMPARE(menu->statusText(), action == "QVA5" ? Messages::notSetAsleep() : Messages::serialUnreadable());
        QVERIFY(!menu->portInUse().isEmpty());
        QVERIFY(!menu->qva5Disabled());
    }

    void aQueryWaitingForTheLockKeepsTheLoopTurning()
    {
        Options silent;
        silent.silent = true;
        sim = startSimLock(silent);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        run("checkTime"); // two quiet seconds
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
        QCOMPARE(lines(menu->statusText()).first(), "Tiden i låset är  ");
    }

    void bytesThatAreNotUtf8()
    {
        Options options;
        options.cannedReplies = {{"Time?", "Time=10:11:12\xff\xfe\xc3(\r\n"}, {"Date?", "Date=\x80\x81\r\n"}};
        sim = startSimLock(options);
        run("checkTime");
        QCOMPARE(lines(menu->statusText()).first(),
                 QString::fromUtf8("Tiden i låset är \xef\xbf\xbd\xef\xbf\xbd 10:11:12\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd("));
        run("QVA5");
        QCOMPARE(menu->statusText(), Messages::wrongTime);
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
