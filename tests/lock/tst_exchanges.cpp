#include "simfixture.h"
#include "simline.h"
#include "testsupport.h"

#include <QtTest>

// The lock's exchanges on the wire, through the lock worker, against the
// simulated lock: what each request sends and what it makes of the replies.
// The computer's zone is America/New_York here (see CMakeLists.txt).

class TestExchanges : public OmbrixTest, SimLineFixture
{
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }

    void lockTimeAsksTimeThenDate()
    {
        locksim::Options options;
        options.cannedReplies = {{"Time?", "Time=10:11:12\r\n"}, {"Date?", "Date=26-12-16\r\n"}};
        connectTo(options);
        const auto lockTime = as<LockTime>(ask(LockRequest::Kind::CheckTime));
        QVERIFY(lockTime);
        QCOMPARE(lockTime->date, "26-12-16");
        QCOMPARE(lockTime->time, "10:11:12");
        QCOMPARE(receivedBy(*sim), "Time?\rDate?\r");
    }

    void theTimeGoesWithTheBytesAsTheyCame()
    {
        // The worker hands the bytes to the session with the time they came:
        // a lock that answers 400 ms after each command is seen answering no
        // sooner, by the computer's clock, however busy the machine.
        locksim::Options options;
        options.replyDelay = std::chrono::milliseconds(400);
        connectTo(options);
        const auto lockTime = as<LockTime>(ask(LockRequest::Kind::CheckTime));
        QVERIFY(lockTime && !lockTime->time.isEmpty());
        QVERIFY2(lockTime->computerTimeAsked.msecsTo(lockTime->computerTime) >= 390,
                 qPrintable(QString::number(lockTime->computerTimeAsked.msecsTo(lockTime->computerTime))));
        QVERIFY2(lockTime->computerTime.msecsTo(lockTime->computerDateCame) >= 390,
                 qPrintable(QString::number(lockTime->computerTime.msecsTo(lockTime->computerDateCame))));
    }

    void serialNumber_data()
    {
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<QString>("serial"); // null: none in the reply
        QTest::newRow("the lock's form") << std::string("SerNo: 7654321\r\n") << "7654321";
        QTest::newRow("no number") << std::string("SerNo: ?\r\n") << QString();
        QTest::newRow("silence") << std::string() << QString();
        QTest::newRow("longer than any reply") << locksim::countingReply(10000) << QString();
        QTest::newRow("bytes that are not UTF-8 are no digits")
            << std::string("SerNo \xff\xfe 77\r\n") << "77";
    }

    void serialNumber()
    {
        QFETCH(std::string, reply);
        QFETCH(QString, serial);
        locksim::Options options;
        options.cannedReplies = {{"SerNo?", reply}};
        connectTo(options);
        const auto found = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
        QVERIFY(found);
        QCOMPARE(found->number.value_or(QString()), serial);
        QCOMPARE(receivedBy(*sim), "SerNo?\r");
    }

    void clockSetting_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<int>("lockOffsetMs"); // how far the lock's clock runs from what it was set to
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<bool>("accepted");
        // The lock is asked the time before it is set: a port just opened
        // tells nothing of whether it is awake.
        const QByteArray utc("Time?\rLightSaveFunc=0\rTime=26-07-01,12:00:00\rTime?\r");
        QTest::newRow("first family: UTC") << Family::Utc << 0 << utc << "12:00:00" << true;
        QTest::newRow("second family: local time")
            << Family::Local << 0 << QByteArray("Time?\rLightSaveFunc=1\rTime=26-07-01,08:00:00\rTime?\r")
            << "08:00:00" << true;
        // What is checked is the time the lock reads back (the slack's edges
        // are the time functions').
        QTest::newRow("a lock that keeps its own time, 2 s ahead")
            << Family::Utc << 2000 << utc << "12:00:02" << false;
    }

    void clockSetting()
    {
        QFETCH(Family, family);
        QFETCH(int, lockOffsetMs);
        QFETCH(QByteArray, wire);
        QFETCH(QString, reported);
        QFETCH(bool, accepted);
        locksim::Options options;
        options.clockOffset = std::chrono::milliseconds(lockOffsetMs);
        // The computer's clock stands still at the start of a second: the
        // setting goes out at once.
        connectTo(options, {}, [] { return QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC); });
        const auto setting = as<ClockSetting>(ask(LockRequest::Kind::SetClock, family));
        QVERIFY(setting);
        QCOMPARE(receivedBy(*sim), wire);
        // The lock runs from what it was sent, and the clock here stands still.
        QCOMPARE(setting->reportedTime, reported);
        QCOMPARE(setting->accepted, accepted);
    }
};

QTEST_GUILESS_MAIN(TestExchanges)
#include "tst_exchanges.moc"
