#include "exchanges.h"
#include "fakeview.h"
#include "messages.h"
#include "openconnection.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

// The lock's exchanges on the wire, against the simulated lock, without a window.
// The computer's zone is America/New_York here (see CMakeLists.txt).
Q_DECLARE_METATYPE(Family)

class TestExchanges : public OmbrixTest
{
    Q_OBJECT

    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<FakeView> view;

    void connectTo(locksim::Options options = {})
    {
        sim = startSimLock(std::move(options));
        view = std::make_unique<FakeView>();
        view->port = portOf(*sim);
        const auto exchange = view->ser().beginExchange();
        QVERIFY(openConnection(*view, exchange, view->lister()));
    }

private slots:
    void cleanup()
    {
        view.reset();
        sim.reset();
    }

    void lockTimeAsksTimeThenDate()
    {
        locksim::Options options;
        options.cannedReplies = {{"Time?", "Time=10:11:12\r\n"}, {"Date?", "Date=26-12-16\r\n"}};
        connectTo(options);
        const auto outcome = readLockTime(view->ser(), view->ser().beginExchange());
        const auto *lockTime = std::get_if<LockTime>(&outcome);
        QVERIFY(lockTime);
        QCOMPARE(lockTime->date, "26-12-16");
        QCOMPARE(lockTime->time, "10:11:12");
        QCOMPARE(receivedBy(*sim), "Time?\rDate?\r");
    }

    void serialNumber_data()
    {
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<QString>("serial"); // null: none in the reply
        QTest::newRow("the lock's form") << std::string("SerNo: 7654321\r\n") << "7654321";
        QTest::newRow("no number") << std::string("SerNo: ?\r\n") << QString();
        QTest::newRow("silence") << std::string() << QString();
        QTest::newRow("longer than any reply") << locksim::countingReply(10000) << QString();
    }

    void serialNumber()
    {
        QFETCH(std::string, reply);
        QFETCH(QString, serial);
        locksim::Options options;
        options.cannedReplies = {{"SerNo?", reply}};
        connectTo(options);
        const auto outcome = readSerialNumber(view->ser(), view->ser().beginExchange());
        const auto *found = std::get_if<std::optional<QString>>(&outcome);
        QVERIFY(found);
        QCOMPARE(found->value_or(QString()), serial);
        QCOMPARE(receivedBy(*sim), "SerNo?\r");
    }

    void clockSetting_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("first family: UTC")
            << Family::Utc << QByteArray("LightSaveFunc=0\rTime=26-07-01,12:00:00\rTime?\r");
        QTest::newRow("second family: local time")
            << Family::Local << QByteArray("LightSaveFunc=1\rTime=26-07-01,08:00:00\rTime?\r");
    }

    void clockSetting()
    {
        QFETCH(Family, family);
        QFETCH(QByteArray, wire);
        connectTo();
        const Clock noon = [] { return QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC); };

        Outcome<ClockSetting> outcome;
        captureStdout([&] { outcome = runClockSetting(view->ser(), view->ser().beginExchange(), family, noon); });

        QCOMPARE(receivedBy(*sim), wire);
        const auto *setting = std::get_if<ClockSetting>(&outcome);
        QVERIFY(setting);
        // The lock runs from what it was sent, and the clock here stands still.
        QCOMPARE(setting->reportedTime, family == Family::Utc ? "12:00:00" : "08:00:00");
        QVERIFY(setting->accepted);
    }

    void lostMidExchange()
    {
        locksim::Options options;
        options.hangUpOn = "Date?";
        connectTo(options);
        const auto outcome = readLockTime(view->ser(), view->ser().beginExchange());
        const auto *lost = std::get_if<ConnectionLost>(&outcome);
        QVERIFY(lost);
        QCOMPARE(lost->reason, Messages::deviceHungUp);
        QVERIFY(!view->ser());
    }
};

QTEST_GUILESS_MAIN(TestExchanges)
#include "tst_exchanges.moc"
