/*
 * Checks how the computer's time is written for the lock, how a time read from the lock is
 * compared with it, and how long to wait for the next full second. The code under test takes a
 * Clock, a callable that returns a QDateTime, so the tests pass in fixed or scripted instants and
 * do not depend on the real time of day. Family selects UTC or local time; the local rows expect
 * five hours behind UTC in winter and four in summer. The comparison also prints both times, and
 * that output is captured.
 */
#include "diagnosticlines.h"
#include "testsupport.h"
#include "timefunctions.h"

#include <QtTest>

#include <numeric>

// Runs with the computer's zone set to America/New_York (see CMakeLists.txt),
// so UTC and local time differ.
class TestTimeFunctions : public OmbrixTest
{
    Q_OBJECT

    static QDateTime utc(const char *iso)
    {
        // The trailing Z in the strings makes the result UTC; without it Qt would read them as
        // local time and shift the expected values.
        return QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
    }
    static Clock frozenAt(const QDateTime &instant)
    {
        // Captures a copy, so the clock stays valid after the argument is gone, and repeated
        // readings agree.
        return [instant] { return instant; };
    }

private slots:

    void formattedTime_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("formatted");

        QTest::newRow("UTC, fraction cut, not rounded")
            << utc("2026-12-16T09:05:07.999Z") << Family::Utc << "26-12-16,09:05:07";
        QTest::newRow("local time, standard time")
            << utc("2026-12-16T09:05:07.999Z") << Family::Local << "26-12-16,04:05:07";
        QTest::newRow("local time, summer time")
            << utc("2026-07-01T12:00:00.000Z") << Family::Local << "26-07-01,08:00:00";
        // Five hours back from 02:30 crosses midnight and the year, so the date must be taken
        // after the conversion to local time, not before.
        QTest::newRow("local date before the UTC date")
            << utc("2027-01-01T02:30:00.000Z") << Family::Local << "26-12-31,21:30:00";
    }

    void formattedTime()
    {
        QFETCH(QDateTime, now);
        QFETCH(Family, family);
        QFETCH(QString, formatted);
        QCOMPARE(getFormattedTime(family, frozenAt(now)), formatted);
        // Eight characters of date, a comma and eight of time.
        QCOMPARE(getFormattedTime(family, frozenAt(now)).size(), 17);
    }

    void zoneOffset_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("offset");
        QTest::newRow("winter") << utc("2026-12-16T09:00:00Z") << "-0500";
        // The offset is the one in force at the clock's instant, not the zone's standard offset.
        QTest::newRow("summer time in force") << utc("2026-07-01T09:00:00Z") << "-0400";
    }

    void zoneOffset()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, offset);
        QCOMPARE(::zoneOffset(frozenAt(now)), offset);
    }

    void withinTimeSlack_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("lockTime");
        QTest::addColumn<bool>("within");

        // Half a second past, to show that fractions do not count: the accepted texts are
        // 09:59:59, 10:00:00 and 10:00:01.
        const QDateTime now = utc("2026-12-16T10:00:00.500Z");
        QTest::newRow("2 s behind") << now << Family::Utc << "09:59:58" << false;
        QTest::newRow("1 s behind") << now << Family::Utc << "09:59:59" << true;
        QTest::newRow("on time") << now << Family::Utc << "10:00:00" << true;
        QTest::newRow("1 s ahead") << now << Family::Utc << "10:00:01" << true;
        QTest::newRow("2 s ahead") << now << Family::Utc << "10:00:02" << false;
        QTest::newRow("local time on time") << now << Family::Local << "05:00:00" << true;
        QTest::newRow("UTC where local was due") << now << Family::Local << "10:00:00" << false;
        // One second after 23:59:59 is 00:00:00, so the slack has to wrap round midnight; a plain
        // difference of the two times of day would be almost 24 hours.
        QTest::newRow("lock past midnight")
            << utc("2026-12-16T23:59:59.300Z") << Family::Utc << "00:00:00" << true;
        QTest::newRow("lock before midnight")
            << utc("2026-12-17T00:00:00.300Z") << Family::Utc << "23:59:59" << true;
        QTest::newRow("silent lock") << now << Family::Utc << "" << false;
        QTest::newRow("date and time") << now << Family::Utc << "26-12-16,10:00:00" << false;
    }

    void withinTimeSlack()
    {
        QFETCH(QDateTime, now);
        QFETCH(Family, family);
        QFETCH(QString, lockTime);
        QFETCH(bool, within);
        // Starts as the wrong answer, so the test fails if the call never assigns it.
        bool result = !within;
        const QString out =
            captureDiagnostics([&] { result = ::withinTimeSlack(lockTime, family, frozenAt(now)); });

        QCOMPARE(result, within);
        // The lock's text comes first, then the computer's time in the same family, each on its
        // own line. Both are due even when the times differ or the lock was silent, which leaves
        // the first line empty.
        QCOMPARE(out, lockTime + "\n" + getTime(family, frozenAt(now)).toString("HH:mm:ss") + "\n");
    }

    void eachCandidateReadsTheClockAfresh()
    {
        // The clock ticks a second between readings: the printed line reads
        // 10:00:00, the candidates 10:00:01 - 1 s, 10:00:02 and 10:00:03 + 1 s. One
        // reading for all three could never match 10:00:02.
        QDateTime now = utc("2026-12-16T10:00:00.000Z");
        // Captures by reference because each reading must move the shared instant on for the next
        // one.
        const Clock ticking = [&now] {
            const QDateTime reading = now;
            now = now.addSecs(1);
            return reading;
        };
        bool within = false;
        captureDiagnostics([&] { within = ::withinTimeSlack("10:00:02", Family::Utc, ticking); });
        QVERIFY(within);
    }

    void nextSecondWait_data()
    {
        // The computer's clock at each reading, in ms past 10:00:00 UTC, and the
        // sleeps the wait asks for.
        QTest::addColumn<QList<int>>("readings");
        QTest::addColumn<QList<int>>("sleeps");
        QTest::newRow("a second has just begun") << QList{0} << QList<int>{};
        QTest::newRow("mid-second") << QList{400, 1000} << QList{600};
        QTest::newRow("woke a hair early by a slewed clock") << QList{400, 997} << QList{600, 3};
        // The second reading is 09:59:30.999, so 1 ms is left to the next full second. The wait
        // does not try to make up the lost 30 s.
        QTest::newRow("clock stepped back 30 s meanwhile") << QList{400, -29001} << QList{600, 1};
        // At 5250 the next full second is 750 ms off, but sleeping again would bring the total to
        // 1350 ms, over the limit checked below.
        QTest::newRow("clock stepped forward meanwhile") << QList{400, 5250} << QList{600};
        QTest::newRow("late in the second") << QList{950, 1999} << QList{50, 1};
        QTest::newRow("late in the second, woke early") << QList{950, 1900} << QList{50, 100};
    }

    void nextSecondWait()
    {
        QFETCH(QList<int>, readings);
        QFETCH(QList<int>, sleeps);
        const QDateTime base = utc("2026-12-16T10:00:00.000Z");
        qsizetype read = 0;
        // Once the row's readings run out, the last one repeats. In the row stepped back 30 s the
        // clock would thus stay at .999, and the wait must still end after its second sleep.
        const Clock clock = [&] { return base.addMSecs(readings.value(read++, readings.last())); };
        QList<int> slept;
        NextSecondWait wait(clock);
        // Spans are recorded, not slept, so the scripted clock moves only when it is read. A wait
        // that never returned an empty result would hang here.
        while (const auto span = wait.next())
            slept.append(int(span->count()));

        QCOMPARE(slept, sleeps);
        // Whatever the clock does, the sleeps asked for may not add up to more than one second.
        QVERIFY(std::accumulate(slept.cbegin(), slept.cend(), 0) <= 1000);
    }
};

QTEST_GUILESS_MAIN(TestTimeFunctions)
#include "tst_timefunctions.moc"
