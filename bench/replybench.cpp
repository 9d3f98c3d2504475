// What each action costs, and shows, against each kind of lock the session is
// built for: the lock session the program runs, in virtual time
// (virtuallock/virtuallock.h), so the costs are the session's own, not the
// machine's. From the press to the answer. Then how many of the lock's
// histories the matcher keeps, and what it costs the machine per line, for
// the locks that keep it busiest. Prints two tables.

#include "virtuallock.h"

#include <QLoggingCategory>

#include <chrono>
#include <cstdio>

using namespace virtuallock;

namespace {

struct Case {
    const char *lock;
    Behaviour behaviour;
    QList<Press> presses; // the last is the one measured
};

QString shownBy(const Shown &s)
{
    const auto v = [](const std::optional<QString> &x) { return x ? QStringLiteral("yes") : QStringLiteral("no"); };
    switch (s.action) {
    case Action::CheckTime:
        return QStringLiteral("time %1, date %2").arg(v(s.time), v(s.date));
    case Action::CheckSerial:
        return QStringLiteral("serial %1").arg(v(s.serial));
    case Action::SetUtc:
    case Action::SetLocal: {
        const auto *setting = s.answer ? std::get_if<ClockSetting>(&*s.answer) : nullptr;
        return setting && !setting->woke ? QStringLiteral("not sent (no answer)")
                                         : QStringLiteral("read-back %1").arg(v(s.readBack));
    }
    }
    return {};
}

Behaviour withLinesOfItsOwn(qint64 every, qint64 first)
{
    Behaviour b;
    for (qint64 t = first; t < 120000; t += every)
        b.ownLines.push_back({t, "EVT door opened"});
    return b;
}

} // namespace

int main()
{
    // A clock setting says the two times it compares: not here.
    QLoggingCategory::setFilterRules(QStringLiteral("ombrix.diagnostic.info=false"));
    std::vector<Case> cases;
    const Action actions[] = {Action::CheckTime, Action::CheckSerial, Action::SetUtc};
    for (const Action action : actions) {
        // A setting's cost is from the press to the result, its wait for the
        // next second included (0.5 s on average; the virtual clock starts
        // 0.5 s into one).
        Behaviour prompt;
        cases.push_back({"answers in 20 ms", prompt, {Press{action, 0}}});
        cases.push_back({"answers in 20 ms, after Visa tid", prompt, {Press{Action::CheckTime, 0}, Press{action, 0}}});
        Behaviour otherDate;
        otherDate.dateLine = "Date=16.12.2026";
        cases.push_back({"answers in 20 ms, a date of its own form", otherDate,
                         {Press{Action::CheckTime, 0}, Press{action, 0}}});
        Behaviour silent;
        silent.wakesAt = 1 << 30;
        cases.push_back({"silent", silent, {Press{action, 0}}});
        cases.push_back({"silent, pressed again as the status shows", silent, {Press{action, 0}, Press{action, 0}}});
        Behaviour asleep;
        asleep.wakesAt = 2500;
        cases.push_back({"slept through the press before, woken, pressed 2 s after", asleep,
                         {Press{action, 0}, Press{action, 2000}}});
        Behaviour waking;
        waking.firstAnswerLate = 4150;
        cases.push_back({"first answer 4.15 s late", waking, {Press{action, 0}}});
        cases.push_back({"first answer 4.15 s late, pressed again as the status shows", waking,
                         {Press{action, 0}, Press{action, 0}}});
        Behaviour twice;
        twice.twice = true;
        cases.push_back({"answers twice, after Visa tid", twice, {Press{Action::CheckTime, 0}, Press{action, 0}}});
        Behaviour slow;
        slow.answerAfter = 1100;
        cases.push_back({"every answer 1.1 s late, after Visa tid", slow, {Press{Action::CheckTime, 0}, Press{action, 0}}});
        Behaviour slowEvents = slow;
        slowEvents.answerAfter = 1200;
        slowEvents.eventAfterDate = 100;
        cases.push_back({"1.2 s late, an event 0.1 s after each Date?, after Visa tid", slowEvents,
                         {Press{Action::CheckTime, 0}, Press{action, 0}}});
        Behaviour noDate;
        noDate.ignoresDate = true;
        cases.push_back({"ignores Date?, after Visa tid", noDate, {Press{Action::CheckTime, 0}, Press{action, 0}}});
        cases.push_back({"a line of its own every 0.8 s, after Visa tid", withLinesOfItsOwn(800, 800),
                         {Press{Action::CheckTime, 0}, Press{action, 0}}});
        cases.push_back({"a line of its own every 2 s, after Visa tid", withLinesOfItsOwn(2000, 2000),
                         {Press{Action::CheckTime, 0}, Press{action, 0}}});
        Behaviour dateThenEvent;
        dateThenEvent.eventAfterDate = 520;
        cases.push_back({"an event 0.5 s after its date, after Visa tid", dateThenEvent,
                         {Press{Action::CheckTime, 0}, Press{action, 0}}});
    }
    std::printf("%-64s | %-17s | %-22s | %6s\n", "lock", "action", "shown", "ms");
    std::printf("%s\n", QByteArray(118, '-').constData());
    for (const Case &c : cases) {
        Run run(c.behaviour, 1);
        const std::vector<Shown> shown = run.press(c.presses);
        const Shown &last = shown.back();
        std::printf("%-64s | %-17s | %-22s | %6lld\n", c.lock, nameOf(last.action), qPrintable(shownBy(last)),
                    static_cast<long long>(last.ended - last.pressed));
    }
    // Five presses in a row, each as the status before it shows.
    const QList<Press> five = {Press{Action::SetUtc, 0}, Press{Action::CheckTime, 0}, Press{Action::SetLocal, 0},
                               Press{Action::CheckSerial, 0}, Press{Action::SetUtc, 0}};
    Behaviour prompt;
    Behaviour silent;
    silent.wakesAt = 1 << 30;
    for (const auto &[name, behaviour] : {std::pair{"five presses, answers in 20 ms", prompt},
                                          std::pair{"five presses, silent", silent}}) {
        Run run(behaviour, 1);
        for (const Shown &s : run.press(five)) {
            std::printf("%-64s | %-17s | %-22s | %6lld\n", name, nameOf(s.action), qPrintable(shownBy(s)),
                        static_cast<long long>(s.ended - s.pressed));
        }
    }

    // The matcher's own work: the most histories it kept at once, and the
    // machine's time per line the lock sent (the whole session's, in fact).
    std::printf("\n%-64s | %9s | %6s | %10s\n", "a minute of", "histories", "lines", "us per line");
    std::printf("%s\n", QByteArray(98, '-').constData());
    const auto pressedEvery = [](qint64 ms, Action action) {
        QList<Press> presses;
        for (qint64 t = 0; t < 60000; t += ms)
            presses << Press{action, ms};
        return presses;
    };
    struct Load {
        const char *what;
        Behaviour behaviour;
        QList<Press> presses;
    };
    Behaviour twiceEvents = withLinesOfItsOwn(800, 800);
    twiceEvents.twice = true;
    Behaviour slowEvents = withLinesOfItsOwn(700, 350);
    slowEvents.answerAfter = 1200;
    Behaviour asleep;
    asleep.wakesAt = 1 << 30;
    const std::vector<Load> loads = {
        {"a line of its own every 0.8 s, Visa tid every 3 s", withLinesOfItsOwn(800, 800),
         pressedEvery(3000, Action::CheckTime)},
        {"the same, its answers twice", twiceEvents, pressedEvery(3000, Action::CheckTime)},
        {"1.2 s late, a line of its own every 0.7 s, Visa tid every 3 s", slowEvents,
         pressedEvery(3000, Action::CheckTime)},
        {"a line of its own every 0.8 s, Visa serienummer every 3 s", withLinesOfItsOwn(800, 800),
         pressedEvery(3000, Action::CheckSerial)},
        {"asleep, Visa tid every 3 s", asleep, pressedEvery(3000, Action::CheckTime)},
    };
    for (const Load &load : loads) {
        Run run(load.behaviour, 1);
        const auto began = std::chrono::steady_clock::now();
        run.press(load.presses);
        const auto took = std::chrono::steady_clock::now() - began;
        const std::size_t lines = run.lock.sentLines().size();
        std::printf("%-64s | %9zu | %6zu | %10s\n", load.what, run.mostHistories, lines,
                    lines ? qPrintable(QString::number(std::chrono::duration<double, std::micro>(took).count() / double(lines), 'f', 1))
                          : "-");
    }
    return 0;
}
