/*
 * Checks which fourth line, if any, Messages::lockTime adds when a lock's date and time are set
 * against the computer's clock. Two table-driven tests feed one helper, check(): the first gives a
 * single instant, the second gives the instants of the question, its answer and the date's answer.
 * The helper moves those instants into the row's time zone, builds the three fixed lines itself
 * and compares the whole list. The tables write instants in UTC, so a row's result does not depend
 * on the zone of the machine that runs it.
 */
#include "messages.h"
#include "testsupport.h"

#include <QTimeZone>
#include <QtTest>

// The fourth line of "Visa tid i låset": the lock's date and time against the
// computer's clock over the exchange, in UTC and in the zone of each row.
class TestClockComparison : public OmbrixTest
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with fourthLine() by the _data suffix and runs that slot once for each
    // row added here.
    void fourthLine_data()
    {
        // Each row must stream its values in the order of these columns and with their types; the
        // slot then fetches them by name.
        QTest::addColumn<QString>("date");     // as the lock gave it
        QTest::addColumn<QString>("time");
        QTest::addColumn<QDateTime>("instant"); // the computer's clock when it answered
        QTest::addColumn<QByteArray>("zone");   // the computer's
        QTest::addColumn<QString>("line");      // empty: none, the three lines alone

        // The year is fixed at 2026, so the rows' lock dates and day counts are worked out against
        // that year. Milliseconds are given where the cut to whole seconds matters.
        const auto at = [](int month, int day, int hour, int minute, int second, int ms = 0) {
            return QDateTime(QDate(2026, month, day), QTime(hour, minute, second, ms), Qt::UTC);
        };
        const QByteArray sweden = "Europe/Stockholm";
        // The placeholder takes the offset: "på sekunden" for none, "före" for a lock that is
        // ahead, "efter" for one that is behind.
        const QString wrongForQva186 = "Låset går på UTC (%1): rätt för QVA530/QVA540, fel för QVA186.";
        const QString wrongForQva5 = "Låset går på lokal tid (%1): rätt för QVA186, fel för QVA530/QVA540.";
        // Two distances, the one to UTC first and the one to local time second; arg() fills them
        // in that order.
        const QString neither = "Låset går varken på UTC eller lokal tid: %1 UTC och %2 lokal tid. "
                                "Ställ klockan med knappen för låsets typ.";
        const QString cannotTell = " Datorns lokala tid är UTC just nu: det går inte att se om låset är ställt "
                                   "för QVA530/QVA540 eller QVA186.";

        // Sweden in winter (UTC+1) and in summer (UTC+2); the computer's clock
        // counts in whole seconds, cut, as the lock's does.
        QTest::newRow("UTC, to the second, winter")
            << "26-01-15" << "10:00:00" << at(1, 15, 10, 0, 0, 900) << sweden << wrongForQva186.arg("på sekunden");
        // The instant is 10:00:00.400, cut to 10:00:00, so the lock at 10:00:01 counts as a full
        // second ahead although only 0.6 s lies between them.
        QTest::newRow("UTC, a second ahead, summer")
            << "26-07-15" << "10:00:01" << at(7, 15, 10, 0, 0, 400) << sweden << wrongForQva186.arg("1 s före");
        QTest::newRow("local time, winter")
            << "26-01-15" << "11:00:00" << at(1, 15, 10, 0, 0) << sweden << wrongForQva5.arg("på sekunden");
        QTest::newRow("local time, a second behind, summer")
            << "26-07-15" << "11:59:59" << at(7, 15, 10, 0, 0) << sweden << wrongForQva5.arg("1 s efter");
        // One second is the most that still counts as on a clock. At two, both distances are
        // given: 10:00:02 is 2 s past 10:00:00 UTC and 59 min 58 s short of 11:00:00 local time.
        QTest::newRow("two seconds off UTC is neither")
            << "26-01-15" << "10:00:02" << at(1, 15, 10, 0, 0) << sweden
            << neither.arg("2 s före", "59 min 58 s efter");
        // A zero between larger and smaller units is written out: from 09:59:57 to 11:00:00 is "1
        // h 0 min 3 s".
        QTest::newRow("3 s behind UTC, winter")
            << "26-01-15" << "09:59:57" << at(1, 15, 10, 0, 0) << sweden
            << neither.arg("3 s efter", "1 h 0 min 3 s efter");
        QTest::newRow("minutes off local time, summer")
            << "26-07-15" << "12:05:00" << at(7, 15, 10, 0, 0) << sweden
            << neither.arg("2 h 5 min 0 s före", "5 min 0 s före");
        // In July the local clock shows 12:00:00 and UTC 10:00:00. A lock left at UTC+1 shows
        // 11:00:00, an hour from both, so the zone's winter offset must not be accepted in summer.
        QTest::newRow("local time without its summer time")
            << "26-07-15" << "11:00:00" << at(7, 15, 10, 0, 0) << sweden
            << neither.arg("1 h 0 min 0 s före", "1 h 0 min 0 s efter");
        // 02:00 UTC on the 16th is 21:00 on the 15th in New York, so the lock's date has to be
        // held against the local day, not the UTC day.
        QTest::newRow("a zone west of UTC: local time")
            << "26-01-15" << "21:00:00" << at(1, 16, 2, 0, 0) << QByteArray("America/New_York")
            << wrongForQva5.arg("på sekunden");

        // Midnight: a second either side of it is within a second.
        QTest::newRow("across midnight, UTC, the date turned")
            << "26-01-16" << "00:00:00" << at(1, 15, 23, 59, 59, 500) << sweden << wrongForQva186.arg("1 s före");
        // The time is one second ahead and so already past midnight. The date that belongs to it
        // is the 16th, although the computer's own clock still shows the 15th.
        QTest::newRow("across midnight, UTC, the date not turned")
            << "26-01-15" << "00:00:00" << at(1, 15, 23, 59, 59, 500) << sweden
            << "Låset går på UTC men har fel datum: det ska vara 2026-01-16. Ställ klockan med knappen för låsets typ.";
        // With no date the difference wraps round midnight: 00:00:00 against 23:59:59 is 1 s
        // ahead, not nearly a day behind.
        QTest::newRow("across midnight, time of day only")
            << "" << "00:00:00" << at(1, 15, 23, 59, 59, 500) << sweden << wrongForQva186.arg("1 s före");
        QTest::newRow("local midnight, UTC still the day before")
            << "26-01-16" << "00:00:30" << at(1, 15, 23, 0, 30) << sweden << wrongForQva5.arg("på sekunden");

        // The date, where it can be read: a lock right to the second on another day.
        QTest::newRow("a day off, UTC")
            << "26-01-14" << "10:00:00" << at(1, 15, 10, 0, 0) << sweden
            << "Låset går på UTC men har fel datum: det ska vara 2026-01-15. Ställ klockan med knappen för låsets typ.";
        QTest::newRow("a day off, local time, the date as yyyy-MM-dd")
            << "2026-07-16" << "12:00:00" << at(7, 15, 10, 0, 0) << sweden
            << "Låset går på lokal tid men har fel datum: det ska vara 2026-07-15. "
               "Ställ klockan med knappen för låsets typ.";
        // Once the time is off too, the date counts into the distance instead of getting a line of
        // its own. 10:03 on the 16th is a day and 3 min past 10:00 on the 15th, but 23 h 3 min
        // past 11:00 local time, where the days are left out.
        QTest::newRow("a day and minutes off")
            << "26-01-16" << "10:03:00" << at(1, 15, 10, 0, 0) << sweden
            << neither.arg("1 dygn 0 h 3 min 0 s före", "23 h 3 min 0 s före");
        // Year 00 is read as 2000. From 2000-01-01 to 2026-01-15 is 26 × 365 + 7 leap days + 14 =
        // 9511 days, and from 00:00:05 to 10:00:00 is 9 h 59 min 55 s.
        QTest::newRow("a clock that started over")
            << "00-01-01" << "00:00:05" << at(1, 15, 10, 0, 0) << sweden
            << neither.arg("9511 dygn 9 h 59 min 55 s efter", "9511 dygn 10 h 59 min 55 s efter");
        // Two-digit fields read as yy-MM-dd and as dd-MM-yy: the date is wrong
        // only when neither reading fits, and the right one is written in the
        // lock's order where only one reading is a date at all; else as
        // yyyy-MM-dd, which no order misreads.
        const QString utcOtherDay = "Låset går på UTC men har fel datum: det ska vara %1. "
                                    "Ställ klockan med knappen för låsets typ.";
        // Read year first this is 26 December 2018, read day first 18 December 2026. The second
        // fits the computer's day, so no date is reported as wrong.
        QTest::newRow("day first, the right date")
            << "18-12-26" << "10:00:00" << at(12, 18, 10, 0, 0) << sweden << wrongForQva186.arg("på sekunden");
        QTest::newRow("day first, the right date, local time")
            << "18-12-26" << "11:00:01" << at(12, 18, 10, 0, 0) << sweden << wrongForQva5.arg("1 s före");
        // Both 2017-12-26 and 17 December 2026 are dates and neither is the 18th, so the lock's
        // order stays open and the right date is written with a four-digit year.
        QTest::newRow("day first, a day off: which order is not known")
            << "17-12-26" << "10:00:00" << at(12, 18, 10, 0, 0) << sweden << utcOtherDay.arg("2026-12-18");
        // The order is just as open here, but 26 December 2026 comes out as 26-12-26 in both
        // orders, so the short form can be used.
        QTest::newRow("either order, and the right date reads the same both ways")
            << "25-12-26" << "10:00:00" << at(12, 26, 10, 0, 0) << sweden << utcOtherDay.arg("26-12-26");
        // Day 00 rules out the year-first reading, which leaves 17 December 2000 and a correction
        // written day first.
        QTest::newRow("a date only day first: its order known")
            << "17-12-00" << "10:00:00" << at(12, 18, 10, 0, 0) << sweden << utcOtherDay.arg("18-12-26");
        QTest::newRow("a date only year first: its order known")
            << "00-01-15" << "10:00:00" << at(1, 15, 10, 0, 0) << sweden << utcOtherDay.arg("26-01-15");
        QTest::newRow("not Feb 30 but 26 Feb 2030, day first")
            << "26-02-30" << "10:00:00" << at(1, 15, 10, 0, 0) << sweden << utcOtherDay.arg("15-01-26");
        // The readings are 26 January 2016 and 16 January 2026. Measuring from the first would
        // give a distance of about ten years; the second is a day and 3 min away.
        QTest::newRow("on neither clock: the distance by the nearer reading, day first")
            << "16-01-26" << "10:03:00" << at(1, 15, 10, 0, 0) << sweden
            << neither.arg("1 dygn 0 h 3 min 0 s före", "23 h 3 min 0 s före");

        // Any other date is left out: the time of day alone counts.
        for (const char *date : {"15/01/2026", "30-02-30", "15-01-26 ", "Mån 15 jan", "٢٦-٠١-١٤"}) {
            // The last date in the list says 26-01-14 in Arabic-Indic digits. Were it read, the
            // row would get the wrong-date line, so it shows that such digits are not taken as a
            // date. 30-02-30 has the right shape but is February 30 in both orders.
            QTest::addRow("date %s: time of day only", date)
                << date << "10:00:00" << at(1, 15, 10, 0, 0) << sweden << wrongForQva186.arg("på sekunden");
        }
        QTest::newRow("no date: time of day only")
            << "" << "11:00:01" << at(1, 15, 10, 0, 0) << sweden << wrongForQva5.arg("1 s före");

        // Where local time is UTC, neither family can be told from the other.
        QTest::newRow("UTC zone: to the second")
            << "26-01-15" << "10:00:00" << at(1, 15, 10, 0, 0) << QByteArray("UTC")
            << "Låset går som datorns klocka (på sekunden)." + cannotTell;
        QTest::newRow("London in winter: a second behind")
            << "26-01-15" << "09:59:59" << at(1, 15, 10, 0, 0) << QByteArray("Europe/London")
            << "Låset går som datorns klocka (1 s efter)." + cannotTell;
        // 26-01-14 is a date in both orders (14 January 2026 and 26 January 2014), hence the
        // four-digit year. The advice about the buttons is replaced by the sentence that the
        // lock's type cannot be told.
        QTest::newRow("London in winter: another day")
            << "26-01-14" << "10:00:00" << at(1, 15, 10, 0, 0) << QByteArray("Europe/London")
            << "Låset går som datorns klocka men har fel datum: det ska vara 2026-01-15." + cannotTell;
        // UTC and local time coincide, so one distance is given instead of two.
        QTest::newRow("London in winter: minutes off")
            << "" << "09:50:00" << at(1, 15, 10, 0, 0) << QByteArray("Europe/London")
            << "Låset går 10 min 0 s efter datorns klocka." + cannotTell;
        // The same zone is an hour from UTC in July, so the two clocks can be told apart again:
        // what decides is the offset at the instant, not the name of the zone.
        QTest::newRow("London in summer: local time")
            << "26-07-15" << "11:00:00" << at(7, 15, 10, 0, 0) << QByteArray("Europe/London")
            << wrongForQva5.arg("på sekunden");

        // Nothing to compare: the three lines as ever.
        QTest::newRow("a silent lock") << "" << "" << at(1, 15, 10, 0, 0) << sweden << "";
        for (const char *time : {"10:00", "24:00:00", "10:00:00 x", "10.00.00", "١٠:٠٠:٠٠"}) {
            // The time must be a full hh:mm:ss in ASCII digits with nothing after it, and 24 is no
            // hour. The date is right in these rows, yet a date alone brings no fourth line.
            QTest::addRow("time %s: nothing to compare", time)
                << "26-01-15" << time << at(1, 15, 10, 0, 0) << sweden << "";
        }
        // An invalid QDateTime stands for a computer clock that is not known; the lock's answers
        // are good, but there is nothing to hold them against.
        QTest::newRow("no clock") << "26-01-15" << "10:00:00" << QDateTime() << sweden << "";
    }

    void fourthLine()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QDateTime, instant);
        QFETCH(QByteArray, zone);
        QFETCH(QString, line);
        // Time? answered at once: the instant it was asked is not told apart.
        check(date, time, {}, instant, {}, zone, line);
    }

    // The lock read its clock somewhere between Time? and its answer, and its
    // date after, by the date's answer.
    void overTheExchange_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QDateTime>("asked");    // Time? written
        QTest::addColumn<QDateTime>("came");     // its answer came
        QTest::addColumn<QDateTime>("dateCame"); // the date's answer came
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("line");

        const auto at = [](int month, int day, int hour, int minute, int second, int ms = 0) {
            return QDateTime(QDate(2026, month, day), QTime(hour, minute, second, ms), Qt::UTC);
        };
        const QByteArray sweden = "Europe/Stockholm";
        const QString wrongForQva186 = "Låset går på UTC (%1): rätt för QVA530/QVA540, fel för QVA186.";
        const QString wrongForQva5 = "Låset går på lokal tid (%1): rätt för QVA186, fel för QVA530/QVA540.";
        const QString neither = "Låset går varken på UTC eller lokal tid: %1 UTC och %2 lokal tid. "
                                "Ställ klockan med knappen för låsets typ.";

        // Sweden in December, UTC+1. A lock on UTC that answers late is on UTC.
        QTest::newRow("on UTC, read as Time? was written, answered 4.15 s later")
            << "26-12-16" << "12:00:00" << at(12, 16, 12, 0, 0, 300) << at(12, 16, 12, 0, 4, 450)
            << at(12, 16, 12, 0, 4, 800) << sweden << wrongForQva186.arg("på sekunden");
        QTest::newRow("on UTC, read 2 s into a 4.15 s wait")
            << "26-12-16" << "12:00:02" << at(12, 16, 12, 0, 0) << at(12, 16, 12, 0, 4, 150)
            << at(12, 16, 12, 0, 4, 500) << sweden << wrongForQva186.arg("på sekunden");
        // The wait runs from 12:00:00 to 12:00:02 once its ends are cut to whole seconds, and the
        // lock's 12:00:00 lies in it. Judged by the answer alone it would be 2 s behind and on
        // neither clock.
        QTest::newRow("on UTC, answered 1.4 s late")
            << "26-12-16" << "12:00:00" << at(12, 16, 12, 0, 0, 700) << at(12, 16, 12, 0, 2, 100)
            << at(12, 16, 12, 0, 3, 500) << sweden << wrongForQva186.arg("på sekunden");
        QTest::newRow("on local time, answered 4.15 s late")
            << "26-12-16" << "13:00:00" << at(12, 16, 12, 0, 0, 300) << at(12, 16, 12, 0, 4, 450)
            << at(12, 16, 12, 0, 4, 800) << sweden << wrongForQva5.arg("på sekunden");
        // The one second of tolerance is added outside the wait: 11:59:59 is 1 s before its cut
        // beginning, 12:00:00.
        QTest::newRow("a second before the wait began")
            << "26-12-16" << "11:59:59" << at(12, 16, 12, 0, 0, 300) << at(12, 16, 12, 0, 4, 450)
            << at(12, 16, 12, 0, 4, 800) << sweden << wrongForQva186.arg("1 s efter");
        // On neither: the distance from the nearest point of the wait.
        QTest::newRow("behind the wait's beginning")
            << "26-12-16" << "11:59:57" << at(12, 16, 12, 0, 0, 300) << at(12, 16, 12, 0, 4, 450)
            << at(12, 16, 12, 0, 4, 800) << sweden << neither.arg("3 s efter", "1 h 0 min 3 s efter");
        // Each clock is measured from its own nearest end: 12:00:07 is 3 s past the UTC end,
        // 12:00:04, and 59 min 53 s before the local beginning, 13:00:00.
        QTest::newRow("ahead of the wait's end")
            << "26-12-16" << "12:00:07" << at(12, 16, 12, 0, 0, 300) << at(12, 16, 12, 0, 4, 450)
            << at(12, 16, 12, 0, 4, 800) << sweden << neither.arg("3 s före", "59 min 53 s efter");
        // Nearly the same answer as in the row answered 1.4 s late, but with no wait to explain
        // the gap, so the 2 s count in full.
        QTest::newRow("answered at once: judged at the answer")
            << "26-12-16" << "12:00:00" << at(12, 16, 12, 0, 2, 100) << at(12, 16, 12, 0, 2, 100)
            << at(12, 16, 12, 0, 2, 400) << sweden << neither.arg("2 s efter", "1 h 0 min 2 s efter");
        // Summer time ends in the wait (03:00 summer time is 02:00): local
        // time read either side of it.
        for (const char *time : {"02:59:59", "02:00:01"}) {
            // In local time the wait begins at 02:59:59 and ends at 02:00:03, so its end reads
            // earlier than its beginning. Both lock times must still be found inside it, which a
            // plain comparison of the two wall times would miss.
            QTest::addRow("summer time ends in the wait, read at %s", time)
                << "26-10-25" << time << at(10, 25, 0, 59, 59) << at(10, 25, 1, 0, 3) << at(10, 25, 1, 0, 3, 300)
                << sweden << wrongForQva5.arg("på sekunden");
        }

        // Midnight: the date read after the lock's midnight, its time before.
        QTest::newRow("local midnight between time and date: the time of day alone")
            << "2026-12-19" << "23:59:59" << at(12, 18, 22, 59, 59, 590) << at(12, 18, 22, 59, 59, 890)
            << at(12, 18, 23, 0, 0, 190) << sweden << wrongForQva5.arg("på sekunden");
        QTest::newRow("UTC midnight between time and date, two-digit fields")
            << "26-12-19" << "23:59:59" << at(12, 18, 23, 59, 59, 600) << at(12, 18, 23, 59, 59, 900)
            << at(12, 19, 0, 0, 0, 300) << sweden << wrongForQva186.arg("på sekunden");
        // The time's answer came 1.1 s before local midnight, the date's 0.1 s after it. The later
        // instant has to be taken into account, or the 19th would be called a wrong date.
        QTest::newRow("the time's answer before midnight, the date's after")
            << "2026-12-19" << "23:59:58" << at(12, 18, 22, 59, 58, 800) << at(12, 18, 22, 59, 58, 900)
            << at(12, 18, 23, 0, 0, 100) << sweden << wrongForQva5.arg("på sekunden");
        // From the question to the date's answer 0.6 s pass, so a clock that showed 23:59:58 is
        // still short of midnight when the date is read. The 19th cannot be explained by the turn
        // of the day and is reported.
        QTest::newRow("no midnight can come between: the date judged")
            << "2026-12-19" << "23:59:58" << at(12, 18, 22, 59, 58, 590) << at(12, 18, 22, 59, 58, 890)
            << at(12, 18, 22, 59, 59, 190) << sweden
            << "Låset går på lokal tid men har fel datum: det ska vara 2026-12-18. "
               "Ställ klockan med knappen för låsets typ.";
        QTest::newRow("answered at once at 23:59:59: the date judged")
            << "2026-12-19" << "23:59:59" << at(12, 18, 22, 59, 59, 500) << at(12, 18, 22, 59, 59, 500)
            << at(12, 18, 22, 59, 59, 500) << sweden
            << "Låset går på lokal tid men har fel datum: det ska vara 2026-12-18. "
               "Ställ klockan med knappen för låsets typ.";
    }

    void overTheExchange()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QDateTime, asked);
        QFETCH(QDateTime, came);
        QFETCH(QDateTime, dateCame);
        QFETCH(QByteArray, zone);
        QFETCH(QString, line);
        check(date, time, asked, came, dateCame, zone, line);
    }

private:
    // A failed QVERIFY2 or QCOMPARE returns from this helper only, not from the slot that called
    // it, so both slots call it as their last step.
    static void check(const QString &date, const QString &time, const QDateTime &asked, const QDateTime &came,
                      const QDateTime &dateCame, const QByteArray &zone, const QString &line)
    {
        const QTimeZone computerZone(zone);
        // A zone name that the system's time zone data lacks gives an invalid QTimeZone; stopping
        // here names the zone instead of failing later on a puzzling line.
        QVERIFY2(computerZone.isValid(), zone.constData());
        // Conversion keeps the instant and changes only its wall reading. Instants that are not
        // given stay invalid, as fourthLine() passes them for the question and the date's answer.
        const auto inZone = [&](const QDateTime &instant) {
            return instant.isValid() ? instant.toTimeZone(computerZone) : QDateTime();
        };

        // The three instants have the same type, so a swapped order would still compile: question,
        // time's answer, date's answer.
        const QStringList shown = lines(Messages::lockTime(date, time, {inZone(asked), inZone(came), inZone(dateCame)}));

        // The lock's texts are expected exactly as given, even when unreadable. With both empty,
        // the line ends in two spaces.
        QStringList expected{"Tiden i låset är " + date + " " + time,
                             "Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)",
                             "Lås av typen QVA186 ska vara inställda på lokal tid"};
        if (!line.isEmpty())
            expected.append(line);
        // Comparing whole lists also checks their length, so a fourth line where the row expects
        // none fails the test.
        QCOMPARE(shown, expected);
    }
};

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestClockComparison)
#include "tst_clockcomparison.moc"
