// What each action costs, and shows, against each kind of lock the session is
// built for: the lock session the program runs, in virtual time
// (tests/lock/virtuallock.h), so the figures are the session's own, not the
// machine's. From the press to the answer. Prints one table.

#include "virtuallock.h"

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
    case Action::SetLocal:
        return QStringLiteral("read-back %1").arg(v(s.readBack));
    }
    return {};
}

} // namespace

int main()
{
    std::vector<Case> cases;
    const Action actions[] = {Action::CheckTime, Action::CheckSerial, Action::SetUtc};
    for (const Action action : actions) {
        // A setting's cost is from the press to the result, its wait for the
        // next second included (0.5 s on average; the virtual clock starts
        // 0.5 s into one).
        const qint64 at = 0;
        Behaviour prompt;
        cases.push_back({"answers in 20 ms", prompt, {Press{action, at}}});
        Behaviour silent;
        silent.wakesAt = 1 << 30;
        cases.push_back({"silent", silent, {Press{action, at}}});
        cases.push_back({"silent, pressed again as the status shows", silent, {Press{action, 0}, Press{action, at}}});
        Behaviour asleep;
        asleep.wakesAt = 2500;
        cases.push_back({"slept through the press before, woken, pressed 2 s after", asleep,
                         {Press{action, 0}, Press{action, 2000 + at}}});
        Behaviour slow;
        slow.firstAnswerLate = 4150;
        cases.push_back({"first answer 4.15 s late", slow, {Press{action, at}}});
        cases.push_back({"first answer 4.15 s late, pressed again as the status shows", slow,
                         {Press{action, 0}, Press{action, at}}});
        Behaviour twice;
        twice.twice = true;
        cases.push_back({"answers twice", twice, {Press{action, at}}});
        Behaviour late;
        late.answerAfter = 1100;
        cases.push_back({"every answer 1.1 s late", late, {Press{action, at}}});
        Behaviour noDate;
        noDate.ignoresDate = true;
        cases.push_back({"ignores Date?, after Visa tid", noDate, {Press{Action::CheckTime, 0}, Press{action, at}}});
        Behaviour events;
        for (qint64 t = 0; t < 60000; t += 500)
            events.ownLines.push_back({t + 250, "Event=EV0004"});
        cases.push_back({"an event every 0.5 s", events, {Press{action, 1000 + at}}});
    }
    std::printf("%-62s | %-17s | %-22s | %8s\n", "lock", "action", "shown", "ms");
    std::printf("%s\n", QByteArray(120, '-').constData());
    for (const Case &c : cases) {
        Run run(c.behaviour, 1);
        const std::vector<Shown> shown = run.press(c.presses);
        const Shown &last = shown.back();
        std::printf("%-62s | %-17s | %-22s | %8lld\n", c.lock, nameOf(last.action),
                    qPrintable(shownBy(last)), static_cast<long long>(last.ended - last.pressed));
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
            std::printf("%-62s | %-17s | %-22s | %8lld\n", name, nameOf(s.action), qPrintable(shownBy(s)),
                        static_cast<long long>(s.ended - s.pressed));
        }
    }
    return 0;
}
