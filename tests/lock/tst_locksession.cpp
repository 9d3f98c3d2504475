#include "linereader.h"
#include "replymatcher.h"
#include "testsupport.h"
#include "virtuallock.h"

#include <QRegularExpression>
#include <QtTest>

#include <map>
#include <random>

// The lock session in virtual time (virtuallock.h), against every way of a
// lock's that it is built for, and against the locks as people met them.

using namespace virtuallock;

namespace {

// The forms, as the checker reads them: written here, not borrowed from the
// code it checks.
QString valueOf(const QByteArray &text)
{
    return QString::fromUtf8(text).trimmed().mid(5);
}
bool ofTheTimesForm(const QByteArray &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d"));
    return form.match(valueOf(text)).hasMatch();
}
bool aCalendarDate(const QByteArray &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4}|\\d\\d)-\\d\\d-\\d\\d$"));
    return form.match(valueOf(text)).hasMatch();
}
bool holdsDigits(const QByteArray &text)
{
    static const QRegularExpression word(QStringLiteral("(^|\\s)\\d+(\\s|$)"));
    return word.match(QString::fromUtf8(text)).hasMatch();
}

// Every way the session could fail the person, for one run; empty when none
// did. Decided from the virtual lock's own record of which line it sent as
// what, and which commands it heard, never from the session's own state.
QStringList faults(const Run &run, const std::vector<Shown> &shown, bool liveness = true)
{
    QStringList found;
    const std::vector<Line> &lines = run.lock.sentLines();
    const std::vector<bool> &heard = run.lock.heard();
    const Behaviour &b = run.behaviour;
    std::map<int, QByteArray> textOf;
    std::map<int, qint64> sentAt;
    for (const Shown &s : shown) {
        for (int i = 0; i < s.commands.size(); ++i) {
            textOf[s.commands[i]] = s.texts[i];
            sentAt[s.commands[i]] = s.sentAt[i];
        }
    }
    // The line a value was read from, by when it began; or the line whose rest
    // it was, its start unheard (before the port opened).
    const auto lineBegunAt = [&](qint64 start) {
        const auto exact = std::find_if(lines.begin(), lines.end(), [&](const Line &l) { return l.at == start; });
        return exact != lines.end() ? exact : std::find_if(lines.begin(), lines.end(), [&](const Line &l) {
            return l.at < start && start <= l.end && l.at < run.openedAt;
        });
    };
    // The lock's answer to a command (not its copy).
    const auto answerTo = [&](int command) {
        return std::find_if(lines.begin(), lines.end(), [&](const Line &l) { return l.answers == command && !l.copy; });
    };
    const auto ownLine = [](const Line &l) { return l.answers < 0; };
    // Named case: the rest of a line of the lock's own under way as the port
    // opened (its start unheard) is taken for what it looks like.
    const auto restAsOpened = [&](const Line &l) { return ownLine(l) && l.at < run.openedAt && l.end >= run.openedAt; };
    // A lock late with one answer and prompt with the next ('lateAnswers')
    // breaks its contract: what it gets shown may be wrong where its bytes fit
    // the contract all the same, but a setting is believed only where it heard
    // the set commands, and every value is a line it sent.
    const bool beyond = !b.lateAnswers.isEmpty();
    for (std::size_t p = 0; p < shown.size(); ++p) {
        const Shown &s = shown[p];
        const QString press = QStringLiteral("request %1 (%2)").arg(p + 1).arg(QString::fromUtf8(nameOf(s.action)));
        if (!s.answer) {
            found << press + QStringLiteral(": never answered");
            continue;
        }
        // The commands of the request, by what they ask.
        const auto command = [&](const QByteArray &text, int nth = 0) {
            for (int i = 0; i < s.texts.size(); ++i) {
                if (s.texts[i] == text && nth-- == 0)
                    return s.commands[i];
            }
            return -1;
        };
        const int setAt = command("LightSaveFunc=0") >= 0 ? command("LightSaveFunc=0") : command("LightSaveFunc=1");
        const bool setting = s.action == Action::SetUtc || s.action == Action::SetLocal;
        const int wakeCheck = setting && command("Time?") >= 0 && command("Time?") < setAt ? command("Time?") : -1;
        const int timeAsked = setting ? command("Time?", wakeCheck >= 0 ? 1 : 0) : command("Time?");
        // Safety: a value shown is the line the lock sent in answer to that
        // question (or to the same question asked before it), begun after it
        // was asked; or a line of the lock's own in a case the header names.
        const auto answersAsked = [&](const Line &l, int mine, const auto &sameQuestion) {
            return l.answers >= 0 && l.answers <= mine && sameQuestion(textOf[l.answers]) && l.at >= sentAt[mine];
        };
        const auto check = [&](const char *what, const std::optional<QString> &value, const std::optional<qint64> &begun,
                               const auto &isAnswer, const auto &excused) {
            if (!value)
                return;
            const auto line = begun ? lineBegunAt(*begun) : lines.end();
            if (line == lines.end())
                found << press + QStringLiteral(": %1 %2 is from no line the lock sent").arg(QLatin1String(what), *value);
            else if (!beyond && !isAnswer(*line) && !excused(*line) && !restAsOpened(*line))
                found << press + QStringLiteral(": %1 %2 is no answer to its question").arg(QLatin1String(what), *value);
        };
        const auto noExcuse = [](const Line &) { return false; };
        check("time", s.time, s.timeLine, [&](const Line &l) {
            return answersAsked(l, timeAsked, [](const QByteArray &t) { return t == "Time?"; });
        }, noExcuse);
        const int dateAsked = command("Date?");
        check("date", s.date, s.dateLine, [&](const Line &l) {
            return answersAsked(l, dateAsked, [](const QByteArray &t) { return t == "Date?"; });
        }, [&](const Line &l) {
            // The lock's own line, where it left Date? unanswered or unheard.
            return ownLine(l) && !aCalendarDate(l.text) && (!heard[std::size_t(dateAsked)] || b.ignoresDate);
        });
        const int serialAsked = command("SerNo?");
        check("serial number", s.serial, s.serialLine, [&](const Line &l) {
            return answersAsked(l, serialAsked, [](const QByteArray &t) { return t == "SerNo?"; });
        }, [&](const Line &l) {
            // The lock's own line of digits, where it left SerNo? unheard or
            // its answer was yet to come.
            const auto answer = answerTo(serialAsked);
            return ownLine(l) && holdsDigits(l.text) && (answer == lines.end() || answer->at > l.at);
        });
        check("read-back", s.readBack, s.readBackLine, [&](const Line &l) { return l.answers == timeAsked; }, noExcuse);
        // A setting claims what the lock heard: set only when it heard the set
        // commands; not set only when none was sent.
        if (const auto *setAnswer = std::get_if<ClockSetting>(&*s.answer)) {
            if (setAnswer->accepted && !(setAt >= 0 && heard[std::size_t(setAt)] && heard[std::size_t(setAt + 1)]))
                found << press + QStringLiteral(": set, but the lock never heard the set commands");
            if (!setAnswer->woke && setAt >= 0)
                found << press + QStringLiteral(": told nothing was set, but the set commands went");
        }

        // Liveness: a question the lock answered at once (within 900 ms, well
        // inside the quiet second) has its answer shown, where the lock keeps
        // its contract ('lateAnswers' breaks it), answered every command before
        // it in time, and sent no line of its own of the question's form while
        // it was asked (the header's table).
        if (!liveness || beyond)
            continue;
        const auto prompt = [&](int mine, const auto &fitsForm) {
            if (mine < 0 || !heard[std::size_t(mine)])
                return false;
            const auto answer = answerTo(mine);
            if (answer == lines.end() || answer->at - sentAt[mine] >= 900)
                return false;
            const bool olderLate = std::any_of(lines.begin(), lines.end(), [&](const Line &l) {
                return l.answers >= 0 && l.answers < mine && l.at >= sentAt[mine];
            });
            // A command it slept through in the 6 s before may be answered as
            // late as this, as far as anything on the line tells: the answer
            // is not told from that one's where its form fits both.
            const bool sleptBefore = std::any_of(sentAt.begin(), sentAt.end(), [&](const auto &c) {
                if (c.first >= mine || heard[std::size_t(c.first)] || sentAt[mine] - c.second > 6000)
                    return false;
                const QByteArray &asked = textOf[c.first];
                return asked == "Date?" || (asked == "Time?" && ofTheTimesForm(answer->text))
                    || (asked == "SerNo?" && holdsDigits(answer->text));
            });
            const bool ownOfForm = std::any_of(lines.begin(), lines.end(), [&](const Line &l) {
                return ownLine(l) && fitsForm(l) && l.end >= sentAt[mine] && l.at <= answer->end + 1600;
            });
            // A lock just woken may answer as late as 6 s: a line of its own
            // may stand for its date until then (the header's table).
            const bool wokeLately = mine == 0 || !heard[std::size_t(mine - 1)] || sentAt[mine] - sentAt[mine - 1] >= 10000
                || std::any_of(sentAt.begin(), sentAt.end(), [&](const auto &c) {
                       return c.first <= mine && !heard[std::size_t(c.first)] && sentAt[mine] - c.second <= 6000;
                   });
            const bool ownMayStand = textOf[mine] == "Date?" && wokeLately && !aCalendarDate(answer->text);
            return !olderLate && !sleptBefore && !ownOfForm && !ownMayStand;
        };
        const auto any = [](const Line &) { return true; };
        const auto none = [](const Line &) { return false; };
        QStringList lost;
        if (!setting && prompt(timeAsked, none) && !s.time)
            lost << QStringLiteral("time");
        if (prompt(dateAsked, any) && !s.date)
            lost << QStringLiteral("date");
        if (prompt(serialAsked, [](const Line &l) { return holdsDigits(l.text); }) && !s.serial)
            lost << QStringLiteral("serial number");
        if (setting && prompt(timeAsked, none) && !s.readBack)
            lost << QStringLiteral("read-back");
        if (wakeCheck >= 0 && prompt(wakeCheck, none) && !std::get<ClockSetting>(*s.answer).woke)
            lost << QStringLiteral("wake check");
        if (!lost.isEmpty())
            found << press + QStringLiteral(": answered at once, but shown no ") + lost.join(QStringLiteral(", "));
    }
    return found;
}

QString script(const Run &run, const QList<Press> &presses, quint32 seed)
{
    QStringList out;
    out << QStringLiteral("seed %1").arg(seed) << QStringLiteral("lock: ") + describe(run.behaviour);
    QStringList p;
    for (const Press &press : presses)
        p << QStringLiteral("+%1 ms %2").arg(press.after).arg(QString::fromUtf8(nameOf(press.action)));
    out << QStringLiteral("presses: ") + p.join(QStringLiteral(", "));
    out << run.wire;
    return out.join(QLatin1Char('\n'));
}

// A lock, and presses, drawn at random from the whole of its contract.
std::pair<Behaviour, QList<Press>> draw(quint32 seed)
{
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto between = [&](qint64 lo, qint64 hi) { return std::uniform_int_distribution<qint64>(lo, hi)(random); };
    Behaviour b;
    if (pick(2))
        b.wakesAt = between(0, 8000);
    if (pick(3) == 0)
        b.sleepsAfter = between(10000, 20000);
    if (pick(3) == 0)
        b.wakesAgainAt = between(0, 40000);
    // Prompt (every answer within a second, behind the one before), or slow
    // (every answer later than a second and within 1.5 s); late only as it
    // wakes. A lock late with one answer and prompt with the next breaks the
    // contract, and is held to it in the table of locks as people met them.
    const bool slow = pick(4) == 0;
    b.answerAfter = slow ? between(1050, 1400) : between(1, 900);
    if (pick(2))
        b.firstAnswerLate = slow ? between(1050, 4500) : between(0, 4500);
    b.twice = pick(3) == 0;
    b.ignoresDate = pick(6) == 0;
    b.noAck = pick(4) == 0;
    static const QByteArray ends[] = {"\r\n", "\n", "\r", "\n\r"};
    b.lineEnd = ends[pick(4)];
    static const QByteArray dates[] = {"Date=26-12-16", "Date=2026-12-16", "Date=16.12.2026", "Date 2026 12 16",
                                       "Date=18:12:26"};
    b.dateLine = dates[pick(5)];
    static const QByteArray own[] = {"LCK ready", "EVT door 0042", "Event=EV0004", "\x01~~noise~~", "?"};
    if (pick(2))
        b.ownLines.push_back({b.wakesAt, own[0]}); // a greeting as it wakes
    if (pick(3) == 0)
        b.ownLines.push_back({0, own[3]}); // noise as the cable goes in
    for (int n = pick(3) == 0 ? pick(5) : 0; n > 0; --n)
        b.ownLines.push_back({between(0, 30000), own[pick(5)]});
    if (pick(8) == 0)
        b.eventAfterDate = between(0, 1500);
    std::sort(b.ownLines.begin(), b.ownLines.end());
    b.clockAhead = pick(3) == 0 ? between(-3600000, 3600000) : 0;
    b.setsItselfOff = pick(4) == 0 ? between(-3600000, 3600000) : 0;
    b.splitWithin = pick(2) ? int(between(0, 30)) : 0;
    QList<Press> presses;
    for (int n = 2 + pick(6); n > 0; --n) {
        const qint64 after = pick(8) == 0 ? between(10000, 15000) : pick(2) ? between(0, 100) : between(100, 4000);
        presses << Press{Action(pick(4)), after};
    }
    return {b, presses};
}

} // namespace

Q_DECLARE_METATYPE(virtuallock::Behaviour)
Q_DECLARE_METATYPE(QList<virtuallock::Press>)
Q_DECLARE_METATYPE(QList<qint64>)

class TestLockSession : public OmbrixTest
{
    Q_OBJECT

private:
    static void check(const Behaviour &b, const QList<Press> &presses, quint32 seed,
                      const std::function<void(const std::vector<Shown> &)> &expect = {}, bool liveness = true)
    {
        Run run(b, seed);
        const std::vector<Shown> shown = run.press(presses);
        const QStringList found = faults(run, shown, liveness);
        if (!found.isEmpty() && qEnvironmentVariableIsSet("OMBRIX_SESSION_DEBUG")) {
            for (const Shown &sh : shown)
                qInfo() << nameOf(sh.action) << sh.begun << sh.ended << sh.time.value_or("-") << sh.date.value_or("-")
                        << sh.serial.value_or("-") << sh.readBack.value_or("-");
        }
        if (!found.isEmpty())
            QFAIL(qPrintable(found.join(QLatin1Char('\n')) + QLatin1Char('\n') + script(run, presses, seed)));
        if (expect) {
            expect(shown);
            if (QTest::currentTestFailed())
                qInfo().noquote() << script(run, presses, seed);
        }
    }

    // What each press showed, as '+' (a value) and '-' (none): "time date" for
    // Visa tid, one sign for the others; a setting not sent for a lock that did
    // not answer first is 'z'.
    static QStringList signsOf(const std::vector<Shown> &shown)
    {
        const auto sign = [](const std::optional<QString> &v) { return v ? QLatin1Char('+') : QLatin1Char('-'); };
        QStringList signs;
        for (const Shown &s : shown) {
            switch (s.action) {
            case Action::CheckTime:
                signs << QString(sign(s.time)) + sign(s.date);
                break;
            case Action::CheckSerial:
                signs << QString(sign(s.serial));
                break;
            case Action::SetUtc:
            case Action::SetLocal: {
                const auto *setting = s.answer ? std::get_if<ClockSetting>(&*s.answer) : nullptr;
                signs << (setting && !setting->woke ? QStringLiteral("z") : QString(sign(s.readBack)));
                break;
            }
            }
        }
        return signs;
    }

private slots:
    void locksAsTheyWereSeen_data()
    {
        QTest::addColumn<Behaviour>("lock");
        QTest::addColumn<QList<Press>>("presses");
        QTest::addColumn<QStringList>("shown"); // '*': either

        const auto serial = [](qint64 after) { return Press{Action::CheckSerial, after}; };
        const auto time = [](qint64 after) { return Press{Action::CheckTime, after}; };
        const auto setUtc = [](qint64 after) { return Press{Action::SetUtc, after}; };
        const auto setLocal = [](qint64 after) { return Press{Action::SetLocal, after}; };
        Behaviour asleep;
        asleep.wakesAt = 1500; // the person presses its button after the first failure
        QTest::newRow("asleep at the first press, serial number again 2 s after")
            << asleep << QList{serial(0), serial(2000), serial(100), serial(100)} << QStringList{"-", "+", "+", "+"};
        asleep.wakesAt = 2500;
        QTest::newRow("asleep at the first press, time again 2 s after")
            << asleep << QList{time(0), time(2000), time(100)} << QStringList{"--", "++", "++"};

        // Wakes slowly: its first answer 4.15 s late, the rest in order behind it.
        Behaviour slow;
        slow.firstAnswerLate = 4150;
        slow.setsItselfOff = 3600000;
        QTest::newRow("a late time, then a clock setting: an hour wrong is read back as such")
            << slow << QList{time(0), setUtc(10)} << QStringList{"--", "+"};
        slow.setsItselfOff = 0;
        slow.clockAhead = 3600000;
        QTest::newRow("a late time an hour ahead, then a clock setting: set right is read back as such")
            << slow << QList{time(0), setUtc(10)} << QStringList{"--", "+"};

        Behaviour lateSerial;
        lateSerial.lateAnswers = {0};
        lateSerial.late = {1200};
        QTest::newRow("the first serial number 1.2 s late, pressed again as each status appears")
            << lateSerial << QList{serial(0), serial(0), serial(0), serial(0), serial(0), serial(0)}
            << QStringList{"-", "+", "+", "+", "+", "+"};

        Behaviour noLineEnd;
        noLineEnd.lineEnd = "";
        QTest::newRow("a line with no end: the serial number once a second has been quiet")
            << noLineEnd << QList{serial(0), serial(100)} << QStringList{"+", "+"};

        const QList laterPresses{time(100), time(10000), time(70000)};
        Behaviour greeting;
        greeting.ownLines = {{50, "LCK ready"}};
        QTest::newRow("a greeting as it wakes: the date on every later press")
            << greeting << laterPresses << QStringList{"++", "++", "++"};
        Behaviour noise;
        noise.ownLines = {{50, "\x01~~noise~~"}};
        QTest::newRow("noise as the cable goes in: the date on every later press")
            << noise << laterPresses << QStringList{"++", "++", "++"};
        Behaviour lateTime;
        lateTime.lateAnswers = {0};
        lateTime.late = {1500};
        QTest::newRow("one late reply, then a pause: the date on every later press")
            << lateTime << laterPresses << QStringList{"-*", "++", "++"};

        Behaviour timelyDate;
        timelyDate.dateLine = "Date=12:00:00";
        QTest::newRow("a date in the time's form, then the serial number")
            << timelyDate << QList{time(0), serial(0)} << QStringList{"++", "+"};
        Behaviour noDate;
        noDate.ignoresDate = true;
        QTest::newRow("Date? ignored, then the serial number")
            << noDate << QList{time(0), serial(0)} << QStringList{"+-", "+"};
        Behaviour late;
        late.answerAfter = 1100;
        QTest::newRow("every reply 1.1 s late: nothing in another's place")
            << late << QList{time(0), time(0), serial(0), time(0)} << QStringList{"**", "++", "+", "++"};

        Behaviour lfcr;
        lfcr.lineEnd = "\n\r";
        QTest::newRow("lines ended LF CR, presses within a second")
            << lfcr << QList{time(0), serial(50), time(50), serial(50)} << QStringList{"++", "+", "++", "+"};

        // Found by a lock written to attack the matcher of an earlier build.
        Behaviour chatty;
        chatty.answerAfter = 300;
        chatty.dateLine = "Date=16.12.2026"; // not a calendar date: as an event might be
        for (qint64 t = 400; t < 30000; t += 500)
            chatty.ownLines.push_back({t, "EVT door 0002"});
        QTest::newRow("answers 0.3 s late, an event every 0.5 s: no event shown as the date")
            << chatty << QList{time(0), time(0), time(0)} << QStringList{"+-", "+-", "+-"};
        chatty.dateLine = "Date=26-12-16";
        QTest::newRow("answers 0.3 s late, an event every 0.5 s: a calendar date shown")
            << chatty << QList{time(0), time(0), time(0)} << QStringList{"++", "++", "++"};
        Behaviour timeFormDate;
        timeFormDate.dateLine = "Date=18:12:26";
        timeFormDate.lateAnswers = {1};
        timeFormDate.late = {1500};
        // Beyond the contract: a date answered late where the lock answers at
        // once fits a lock that left Date? unanswered and gave that as its
        // time; no setting is believed from such a line (the next row).
        QTest::newRow("a date of the time's form 1.5 s late, asked again: taken for what it fits")
            << timeFormDate << QList{time(0), time(0)} << QStringList{"+-", "++"};
        timeFormDate.late = {3300};
        QTest::newRow("a date of the time's form 3.3 s late, then a setting: judged by its own read-back")
            << timeFormDate << QList{time(0), setUtc(0)} << QStringList{"+-", "+"};
        Behaviour slowEvery;
        slowEvery.answerAfter = 1100;
        QTest::newRow("every answer 1.1 s late, the time asked again: shown once the lock is seen slow")
            << slowEvery << QList{time(0), time(0), time(0)} << QStringList{"-+", "++", "++"};
        QTest::newRow("every answer 1.1 s late, a setting: not sent until the lock is seen slow")
            << slowEvery << QList{setUtc(0), setUtc(0)} << QStringList{"z", "+"};
        Behaviour beyondBound;
        beyondBound.firstAnswerLate = 8000;
        beyondBound.setsItselfOff = 3600000;
        QTest::newRow("beyond the bound: the first answer 8 s late, then a setting of a lock an hour off")
            << beyondBound << QList{time(0), setUtc(0)} << QStringList{"--", "*"};

        // Found by a lock written to attack the matcher of the last build.
        Behaviour slowWithEvents;
        slowWithEvents.answerAfter = 1200;
        slowWithEvents.eventAfterDate = 100;
        QTest::newRow("1.2 s late, an event 0.1 s after each Date?: the event never shown as the date")
            << slowWithEvents << QList{time(0), time(0), time(0)} << QStringList{"-*", "++", "++"};
        slowWithEvents.dateLine = "Date=16.12.2026";
        QTest::newRow("the same, a date not of a calendar's form")
            << slowWithEvents << QList{time(0), time(0), time(0)} << QStringList{"-*", "++", "++"};
        Behaviour heartbeat;
        for (qint64 t = 800; t < 40000; t += 800)
            heartbeat.ownLines.push_back({t, "EVT heartbeat"});
        QTest::newRow("a line of its own every 0.8 s: the date on every press")
            << heartbeat << QList{time(0), time(0), time(0), serial(0), setUtc(0)}
            << QStringList{"++", "++", "++", "+", "+"};
        Behaviour dateThenEvent;
        dateThenEvent.eventAfterDate = 520; // 0.5 s after the date
        QTest::newRow("the date, then an event 0.5 s after it: the date on every press")
            << dateThenEvent << QList{time(0), time(0), serial(0), setUtc(0)} << QStringList{"++", "++", "+", "+"};
        Behaviour greetingAfterSet;
        greetingAfterSet.wakesAt = 1500; // after the set commands would have gone
        greetingAfterSet.ownLines = {{1500, "LCK ready"}};
        QTest::newRow("asleep as a setting is pressed, woken with a greeting: nothing set, and it says so")
            << greetingAfterSet << QList{setLocal(500), setLocal(500)} << QStringList{"z", "+"};
        Behaviour eventAfterSet = greetingAfterSet;
        eventAfterSet.ownLines = {{1500, "EVT door opened"}};
        QTest::newRow("asleep as a setting is pressed, an event as it wakes: nothing set, and it says so")
            << eventAfterSet << QList{setUtc(500), setUtc(500)} << QStringList{"z", "+"};
        Behaviour fallsAsleep;
        fallsAsleep.sleepsAfter = 10000;
        fallsAsleep.wakesAgainAt = 25000;
        QTest::newRow("asleep again after 10 s alone: a setting is not sent to it, nor believed set")
            << fallsAsleep << QList{time(0), setUtc(12000), setUtc(12000)} << QStringList{"++", "z", "+"};
        Behaviour digitsDate;
        digitsDate.dateLine = "Date 2026 12 16";
        digitsDate.eventAfterDate = 0;
        QTest::newRow("a date of digits behind an event, the serial number asked at once")
            << digitsDate << QList{time(0), serial(0), serial(0)} << QStringList{"+*", "*", "+"};
        Behaviour wakesLate;
        wakesLate.firstAnswerLate = 3000;
        QTest::newRow("woken by a setting's Time?, answering it 3 s late: the time asked next is that answer")
            << wakesLate << QList{setUtc(0), time(0)} << QStringList{"z", "++"};
        wakesLate.firstAnswerLate = 3800;
        wakesLate.dateLine = "Date=18:12:26";
        QTest::newRow("two late answers one behind the other, a date of the time's form: the second is no copy")
            << wakesLate << QList{setUtc(0), time(80)} << QStringList{"z", "++"};
        Behaviour wokenBetween;
        wokenBetween.wakesAt = 6000;
        wokenBetween.firstAnswerLate = 1184;
        QTest::newRow("asleep through a first press, woken before the next, its time 1.2 s late: the date is shown")
            << wokenBetween << QList{time(2000), time(3500)} << QStringList{"--", "*+"};
    }

    void locksAsTheyWereSeen()
    {
        // Each as a person met it with an earlier build; what may be shown is
        // checked as for every lock below, and what is shown here besides.
        QFETCH(Behaviour, lock);
        QFETCH(QList<Press>, presses);
        QFETCH(QStringList, shown);
        check(lock, presses, 1, [&](const std::vector<Shown> &result) {
            const QStringList signs = signsOf(result);
            QCOMPARE(signs.size(), shown.size());
            for (qsizetype i = 0; i < signs.size(); ++i) {
                for (qsizetype c = 0; c < signs[i].size(); ++c) {
                    if (shown[i][c] != QLatin1Char('*'))
                        QVERIFY2(signs[i][c] == shown[i][c], qPrintable(signs.join(QLatin1Char(' '))));
                }
            }
        });
    }

    void initTestCase()
    {
        // A clock setting says the two times it compares; tens of thousands of
        // them are no help here.
        QLoggingCategory::setFilterRules(QStringLiteral("ombrix.diagnostic.info=false"));
    }

    void whatEachActionCosts_data()
    {
        // From each press to its answer, in virtual time, held to the figures
        // of the README's table of costs (bench/replybench prints them): a
        // lock that answers at once costs its exchanges, a quiet second for a
        // date that is no calendar date and the wait for the computer's
        // second, whatever was pressed before and whatever lines of its own it
        // sends; a lock not heard lately costs a setting one exchange more. A
        // silent lock's setting waits out the late answers the presses before
        // it may still get.
        QTest::addColumn<Behaviour>("lock");
        QTest::addColumn<QList<Press>>("presses");
        QTest::addColumn<QList<qint64>>("costs"); // ms, each press to its answer, at most
        const auto press = [](Action a, qint64 after) { return Press{a, after}; };
        Behaviour prompt;
        QTest::newRow("answers at once: five presses as each status shows")
            << prompt
            << QList{press(Action::SetUtc, 0), press(Action::CheckTime, 0), press(Action::SetLocal, 0),
                     press(Action::CheckSerial, 0), press(Action::SetUtc, 0)}
            << QList<qint64>{540, 40, 960, 20, 980};
        Behaviour twice;
        twice.twice = true;
        QTest::newRow("answers at once, twice: five presses as each status shows")
            << twice
            << QList{press(Action::CheckTime, 0), press(Action::SetUtc, 0), press(Action::CheckTime, 0),
                     press(Action::CheckSerial, 0), press(Action::SetLocal, 0)}
            << QList<qint64>{40, 500, 40, 20, 940};
        Behaviour otherDate;
        otherDate.dateLine = "Date=16.12.2026";
        QTest::newRow("answers at once with a date of its own form: the quiet second")
            << otherDate << QList{press(Action::CheckTime, 0), press(Action::CheckTime, 0)}
            << QList<qint64>{1021, 1021};
        Behaviour silent;
        silent.wakesAt = 1 << 30;
        QTest::newRow("silent: each action once")
            << silent << QList{press(Action::CheckTime, 0), press(Action::CheckSerial, 0), press(Action::SetUtc, 0)}
            << QList<qint64>{2000, 1000, 6501};
        Behaviour heartbeat;
        for (qint64 t = 800; t < 60000; t += 800)
            heartbeat.ownLines.push_back({t, "EVT heartbeat"});
        QTest::newRow("a line of its own every 0.8 s")
            << heartbeat
            << QList{press(Action::CheckTime, 0), press(Action::CheckTime, 0), press(Action::CheckSerial, 0),
                     press(Action::SetUtc, 0), press(Action::CheckTime, 0)}
            << QList<qint64>{40, 40, 20, 440, 40};
        Behaviour dateThenEvent;
        dateThenEvent.eventAfterDate = 520;
        QTest::newRow("the date, then an event 0.5 s after it")
            << dateThenEvent
            << QList{press(Action::CheckTime, 0), press(Action::CheckTime, 0), press(Action::CheckSerial, 0),
                     press(Action::SetUtc, 0)}
            << QList<qint64>{40, 40, 20, 441};
        Behaviour slowEvery;
        slowEvery.answerAfter = 1100;
        QTest::newRow("every answer 1.1 s late")
            << slowEvery << QList{press(Action::CheckTime, 0), press(Action::CheckTime, 0), press(Action::CheckSerial, 0)}
            << QList<qint64>{2100, 2200, 1100};
        // Not a row of the README's table: a serial number asked while late
        // answers to an earlier time and a date of digits still come; the read
        // ends once none of them can be its answer, not a second later.
        Behaviour slowAsItWakes;
        slowAsItWakes.firstAnswerLate = 2427;
        slowAsItWakes.answerAfter = 1357;
        slowAsItWakes.dateLine = "Date 2026 12 16";
        QTest::newRow("slow, late as it wakes, a date of digits: the serial number asked behind it")
            << slowAsItWakes << QList{press(Action::CheckTime, 0), press(Action::CheckSerial, 24)}
            << QList<qint64>{2000, 1905};
        Behaviour twiceLate;
        twiceLate.answerAfter = 820;
        twiceLate.twice = true;
        twiceLate.dateLine = "Date 2026 12 16";
        QTest::newRow("answers twice 0.8 s late, a date of digits: a read some history answers otherwise ends at once")
            << twiceLate << QList{press(Action::CheckTime, 100), press(Action::CheckTime, 18)} << QList<qint64>{1822, 1822};
    }

    void whatEachActionCosts()
    {
        QFETCH(Behaviour, lock);
        QFETCH(QList<Press>, presses);
        QFETCH(QList<qint64>, costs);
        Run run(lock, 1);
        const std::vector<Shown> shown = run.press(presses);
        QCOMPARE(shown.size(), std::size_t(presses.size()));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const qint64 cost = shown[i].ended - shown[i].pressed;
            QVERIFY2(cost <= costs[qsizetype(i)], qPrintable(QStringLiteral("press %1 (%2) took %3 ms\n%4")
                                                         .arg(i + 1)
                                                         .arg(QString::fromUtf8(nameOf(shown[i].action)))
                                                         .arg(cost)
                                                         .arg(run.wire.join(QLatin1Char('\n')))));
        }
    }

    void aLineIsOnlyItsOwnCommandsAnswer_data()
    {
        // The matcher alone, on the cases the virtual lock meets seldom: what
        // began before the command was sent is not its answer; a read-back
        // takes no answer to an older Time?.
        QTest::addColumn<bool>("olderTimeOwed");
        QTest::addColumn<qint64>("lineBegins"); // ms; the read-back goes at 1000
        QTest::addColumn<bool>("taken");
        QTest::newRow("a time begun after the read-back, nothing older owed") << false << qint64(1010) << true;
        QTest::newRow("a time begun before the read-back") << false << qint64(990) << false;
        QTest::newRow("a time after the read-back, an older Time? owed") << true << qint64(1010) << false;
    }

    void aLineIsOnlyItsOwnCommandsAnswer()
    {
        QFETCH(bool, olderTimeOwed);
        QFETCH(qint64, lineBegins);
        QFETCH(bool, taken);
        ReplyMatcher matcher;
        if (olderTimeOwed) {
            matcher.sent(ReplyMatcher::Ask::Time, at(0)); // its read gives up; it may still be answered
            matcher.tick(at(999));
        }
        matcher.sent(ReplyMatcher::Ask::ReadBack, at(1000));
        matcher.line("Time=12:00:01", at(lineBegins), at(1020));
        matcher.tick(at(1021));
        QCOMPARE(matcher.read() == ReplyMatcher::Read::Answered, taken);
    }

    void whatTheMatcherDecides_data()
    {
        // The matcher alone, told by hand what went and what came, at the
        // instants that decide: "T -> Time?" (also "Date?", "SerNo?", "Time="
        // for the set commands' word, "wake Time?" and "read-back Time?"),
        // "S-E <- LINE" (a line's first and last byte), "S-E <+" (bytes of a
        // line under way, begun at S, the latest at E), "S-E <- overlong" (a
        // line too long to read, begun at S, its bytes until E), "T tick", and
        // "T setting?": whether a clock setting may go now ("set now"), or else
        // when an older answer may still come ("wait until T"). After each
        // other, the read: "waiting", "gave up", "-" (none) or the line taken.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("read");
        // A lock seen awake and prompt, with no copies; and one seen slow.
        const QStringList awake{"0 -> Time?", "10-20 <- Time=12:00:00", "20 -> Date?", "30-40 <- Date=26-12-16"};
        const QStringList awakeRead{"waiting", "Time=12:00:00", "waiting", "Date=26-12-16"};
        const QStringList slow{"0 -> Time?", "1100-1110 <- Time=12:00:01", "1110 -> Date?", "2200-2210 <- Date=26-12-16"};
        const QStringList slowRead{"waiting", "Time=12:00:01", "waiting", "Date=26-12-16"};

        // A lock that sends every answer twice: its copy may begin a quiet
        // second after its answer ended, and the time's copy is never the date.
        QTest::newRow("a copy begun a quiet second after its answer's end")
            << QStringList{"0 -> Time?", "10-20 <- Time=12:00:00", "20 -> Date?", "1020-1030 <- Time=12:00:00",
                           "1040-1050 <- Date=26-12-16"}
            << QStringList{"waiting", "Time=12:00:00", "waiting", "waiting", "Date=26-12-16"};
        QTest::newRow("a later answer is behind its copy, not its original")
            << QStringList{"0 -> Time?", "10-20 <- Time=12:00:00", "20 -> Date?", "900-910 <- Time=12:00:00", "1021 tick",
                           "1905-1915 <- Date=26-12-16"}
            << QStringList{"waiting", "Time=12:00:00", "waiting", "waiting", "waiting", "Date=26-12-16"};
        // A reply gone wrong (too long to read) may have been any answer: it is
        // no breach of the contract, which would hold a setting back.
        QTest::newRow("the time's answer too long to read")
            << awake + QStringList{"100 -> Time?", "110-120 <- overlong", "1200 tick", "1300 setting?"}
            << awakeRead + QStringList{"waiting", "waiting", "gave up", "set now"};
        QTest::newRow("the serial number's answer too long to read")
            << awake + QStringList{"100 -> SerNo?", "110-120 <- overlong", "1200 tick", "1300 setting?"}
            << awakeRead + QStringList{"waiting", "waiting", "gave up", "set now"};
        QTest::newRow("the time's answer too long to read, the date behind its end")
            << awake + QStringList{"100 -> Time?", "110-200 <+", "1250 tick", "1300 -> Date?", "110-1600 <- overlong",
                                   "2400-2410 <- Date=26-12-16"}
            << awakeRead + QStringList{"waiting", "waiting", "gave up", "waiting", "waiting", "Date=26-12-16"};
        // A line no history fits breaks the contract: the matcher starts
        // afresh, and a setting waits as for a lock just woken.
        QTest::newRow("a time nothing asked for, then a setting")
            << awake + QStringList{"50-60 <- Time=12:00:00", "70 -> Time?", "80-90 <- Time=12:00:01", "90 -> Date?",
                                   "100-110 <- Date=26-12-16", "200 setting?"}
            << awakeRead + QStringList{"Date=26-12-16", "waiting", "Time=12:00:01", "waiting", "Date=26-12-16", "wait until 6060"};
        QTest::newRow("a time never answered by a lock seen awake, then the time again")
            << awake + QStringList{"100 -> Time?", "1200 tick", "1300 -> Time?", "1310-1320 <- Time=12:00:01", "1400 setting?"}
            << awakeRead + QStringList{"waiting", "gave up", "waiting", "Time=12:00:01", "wait until 7200"};
        // A setting waits until no answer to a command before it can come:
        // each answer, and its copy, behind the one before.
        QTest::newRow("a setting after a time and a date the lock may still answer as it wakes")
            << QStringList{"0 -> Time?", "1001 tick", "1001 -> Date?", "2100 tick", "2100 setting?"}
            << QStringList{"waiting", "gave up", "waiting", "gave up", "wait until 8501"};
        QTest::newRow("a slow lock with no copies: its date behind its time, and no later")
            << slow + QStringList{"2300 -> Time?", "3301 -> Date?", "3400 setting?"}
            << slowRead + QStringList{"waiting", "waiting", "wait until 5301"};
        // A lock left alone for kSleep may have fallen asleep: it may then
        // answer its next command as late as it does as it wakes.
        QTest::newRow("a command ten seconds after the last, unanswered: it may be answered as the lock wakes")
            << awake + QStringList{"10020 -> Time?", "12000 tick", "12000 setting?"}
            << awakeRead + QStringList{"waiting", "gave up", "wait until 16021"};
        // A quiet second after the command, or after the last byte of a line
        // that may be its answer: a line begun before it is none.
        QTest::newRow("a lock perhaps asleep, a line begun before Date? went: a quiet second")
            << QStringList{"100 -> Date?", "90-600 <+", "1150 tick"} << QStringList{"waiting", "waiting", "gave up"};
        // The bounds, to the instant: a line begun as its command goes may be
        // its answer; a prompt answer may begin a quiet second after its
        // command, a slow one no sooner than just after that.
        QTest::newRow("a line begun as Date? goes, still under way: the read waits for it")
            << QStringList{"0 -> Time?", "10-20 <- Time=12:00:00", "20 -> Date?", "20-900 <+", "1500 tick",
                           "20-1600 <- Date=26-12-16"}
            << QStringList{"waiting", "Time=12:00:00", "waiting", "waiting", "waiting", "Date=26-12-16"};
        QTest::newRow("a prompt answer begun a quiet second after its command, in pieces")
            << awake + QStringList{"100 -> Time?", "1100 tick", "1100-1105 <+", "1106 tick", "1100-1110 <- Time=12:00:01"}
            << awakeRead + QStringList{"waiting", "waiting", "waiting", "waiting", "Time=12:00:01"};
        QTest::newRow("a slow answer begun just after a quiet second")
            << slow + QStringList{"2300 -> Time?", "3301-3310 <- Time=12:00:03"} << slowRead + QStringList{"waiting", "Time=12:00:03"};
    }

    void whatTheMatcherDecides()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, read);
        static const QRegularExpression event(QStringLiteral("^(\\d+)(?:-(\\d+))? (->|<-|<\\+|tick|setting\\?) ?(.*)$"));
        static const std::map<QString, ReplyMatcher::Ask> asks{
            {QStringLiteral("Time?"), ReplyMatcher::Ask::Time},
            {QStringLiteral("Date?"), ReplyMatcher::Ask::Date},
            {QStringLiteral("SerNo?"), ReplyMatcher::Ask::SerialNumber},
            {QStringLiteral("Time="), ReplyMatcher::Ask::SetTime},
            {QStringLiteral("wake Time?"), ReplyMatcher::Ask::WakeCheck},
            {QStringLiteral("read-back Time?"), ReplyMatcher::Ask::ReadBack}};
        ReplyMatcher matcher;
        QStringList record;
        for (const QString &step : script) {
            const QRegularExpressionMatch m = event.match(step);
            QVERIFY2(m.hasMatch(), qPrintable(step));
            const qint64 t = m.captured(1).toLongLong();
            const qint64 end = m.captured(2).isEmpty() ? t : m.captured(2).toLongLong();
            if (m.captured(3) == u"->") {
                QVERIFY2(asks.count(m.captured(4)), qPrintable(step));
                matcher.sent(asks.at(m.captured(4)), at(t));
            } else if (m.captured(3) == u"tick") {
                matcher.tick(at(t));
            } else if (m.captured(3) == u"setting?") {
                matcher.tick(at(t));
                const std::optional<ReplyMatcher::Time> settled = matcher.settledAt();
                record << (settled && *settled > at(t) ? QStringLiteral("wait until %1").arg(msOf(*settled))
                                                        : QStringLiteral("set now"));
                continue;
            } else if (m.captured(3) == u"<+") {
                matcher.byteOfLine(at(t), at(end));
            } else if (m.captured(4) == u"overlong") {
                matcher.byteOfLine(at(t), at(end));
                matcher.overlongLine(at(t));
            } else {
                matcher.byteOfLine(at(t), at(end)); // as the line reader tells them: every byte first
                matcher.line(m.captured(4).toLatin1(), at(t), at(end));
            }
            switch (matcher.read()) {
            case ReplyMatcher::Read::None:
                record << QStringLiteral("-");
                break;
            case ReplyMatcher::Read::Waiting:
                record << QStringLiteral("waiting");
                break;
            case ReplyMatcher::Read::GaveUp:
                record << QStringLiteral("gave up");
                break;
            case ReplyMatcher::Read::Answered:
                record << QString::fromLatin1(matcher.answer());
                break;
            }
        }
        if (record != read)
            qInfo().noquote() << record.join(QStringLiteral("\n"));
        QCOMPARE(record, read);
    }

    void howBytesBecomeLines_data()
    {
        // The line reader alone: each step gives bytes at a time (ms), or only
        // the time (an empty chunk: a wake-up with nothing read). What it tells
        // is recorded in order: each line with its start and end, each byte of
        // a line under way with the line's start (a run of them once), a line
        // grown too long, and when it wants its next wake-up, as it changes.
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("told");
        const QByteArray longest(kMaxReplyBytes, 'x');
        QTest::newRow("CR LF, LF CR, CR and LF alone each end one line")
            << QList<qint64>{0, 100, 200, 300}
            << QList<QByteArray>{"A\r\n", "B\n\r", "C\r", "D\n"}
            << QStringList{"bytes 0", "line \"A\" 0-0", "bytes 100", "line \"B\" 100-100",
                           "bytes 200", "line \"C\" 200-200", "bytes 300", "line \"D\" 300-300"};
        QTest::newRow("a line begins at its first byte that is not blank, and keeps its blanks")
            << QList<qint64>{0, 400, 500}
            << QList<QByteArray>{" \t\v\f", "", "12:00\r\n"}
            << QStringList{"bytes 500", "line \" \t\v\f12:00\" 500-500"};
        QTest::newRow("a line in pieces keeps the time of its first")
            << QList<qint64>{0, 300}
            << QList<QByteArray>{"Time=12:", "00:00\n"}
            << QStringList{"bytes 0", "wake 1000", "bytes 0", "line \"Time=12:00:00\" 0-300", "wake none"};
        QTest::newRow("a second with no byte ends a line, not a moment less")
            << QList<qint64>{0, 999, 1000}
            << QList<QByteArray>{"ERR", "", ""}
            << QStringList{"bytes 0", "wake 1000", "line \"ERR\" 0-0", "wake none"};
        QTest::newRow("bytes after a quiet second begin a new line, woken or not")
            << QList<qint64>{0, 1500}
            << QList<QByteArray>{"AB", "CD\n"}
            << QStringList{"bytes 0", "wake 1000", "line \"AB\" 0-0", "bytes 1500", "line \"CD\" 1500-1500",
                           "wake none"};
        QTest::newRow("the longest line there may be is a line")
            << QList<qint64>{0, 10}
            << QList<QByteArray>{longest, "\n"}
            << QStringList{"bytes 0", "wake 1000", "line \"x…\" 0-0", "wake none"};
        QTest::newRow("a byte more is nobody's, up to its end; the next line is read")
            << QList<qint64>{0, 10, 20}
            << QList<QByteArray>{QByteArray(3 * kMaxReplyBytes, 'x'), "xx\n", "OK\n"}
            << QStringList{"bytes 0", "overlong 0", "wake 1000", "wake none", "bytes 20", "line \"OK\" 20-20"};
        QTest::newRow("blanks too many to be a line are nobody's, with no start to tell")
            << QList<qint64>{0, 10, 20}
            << QList<QByteArray>{QByteArray(kMaxReplyBytes + 1, ' '), "OK\n", "OK\n"}
            << QStringList{"wake 1000", "wake none", "bytes 20", "line \"OK\" 20-20"};
        QTest::newRow("a line too long and then quiet ends with its second")
            << QList<qint64>{0, 1000, 1100}
            << QList<QByteArray>{longest + "xx", "", "OK\n"}
            << QStringList{"bytes 0", "overlong 0", "wake 1000", "wake none", "bytes 1100",
                           "line \"OK\" 1100-1100"};
    }

    void howBytesBecomeLines()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, told);
        QStringList record;
        const auto note = [&record](const QString &said) {
            if (record.isEmpty() || record.last() != said)
                record << said;
        };
        LineReader reader(
            [&](const LineReader::Line &line) {
                // A long line is shown by its first byte.
                const QByteArray text = line.text.size() > 64 ? line.text.left(1) + "…" : line.text;
                note(QStringLiteral("line \"%1\" %2-%3")
                         .arg(QString::fromUtf8(text))
                         .arg(msOf(line.start))
                         .arg(msOf(line.end)));
            },
            [&](LineReader::Time start, LineReader::Time) { note(QStringLiteral("bytes %1").arg(msOf(start))); },
            [&](LineReader::Time start) { note(QStringLiteral("overlong %1").arg(msOf(start))); });
        QString wake = QStringLiteral("wake none");
        for (qsizetype i = 0; i < times.size(); ++i) {
            if (chunks[i].isEmpty())
                reader.tick(at(times[i]));
            else
                reader.received(chunks[i], at(times[i]));
            const std::optional<LineReader::Time> next = reader.wakeAt();
            const QString now = next ? QStringLiteral("wake %1").arg(msOf(*next)) : QStringLiteral("wake none");
            if (now != wake)
                note(wake = now);
        }
        QCOMPARE(record, told);
    }

    void whatThePortAndThePersonDo_data()
    {
        // The session driven by hand, for what the virtual lock's runs never
        // do: a port that will not open or is lost, presses that join, and
        // closing. Events: "ask time|serial|utc|local[@PORT]", "opened" and
        // "ready" (the port readied, opened just now or already open), "cannot
        // open", "<- LINE" (the lock's line, ended CR LF), "lost", "close", and
        // "wait" (time passes to the session's next wake-up). After each event,
        // what the session said to do, one entry each.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("a port that will not open fails its request; the next tries again")
            << QStringList{"ask serial", "cannot open", "ask serial", "opened", "<- SerNo: 1234567"}
            << QStringList{"connect", "answer OpenFailed", "connect", "-> SerNo?", "answer serial 1234567"};
        QTest::newRow("the line lost in an exchange fails it; the next opens the port anew")
            << QStringList{"ask time", "opened", "<- Time=12:00:00", "lost", "ask time", "opened"}
            << QStringList{"connect", "-> Time?", "-> Date?", "answer HungUp", "connect", "-> Time?"};
        QTest::newRow("lost under an exchange: the request waiting behind it begins")
            << QStringList{"ask time", "ask serial", "opened", "lost", "opened"}
            << QStringList{"connect", "", "-> Time?", "answer HungUp | connect", "-> SerNo?"};
        QTest::newRow("lost while a setting waits for its second: it readies the port anew, asks again, unfailed")
            << QStringList{"ask utc", "ready", "<- Time=12:00:00", "lost", "wait", "opened", "<- Time=12:00:00", "wait",
                           "ready"}
            << QStringList{"connect", "-> Time?", "", "", "connect", "-> Time?", "", "connect, not to open",
                           "-> LightSaveFunc=0 | -> Time=26-12-16,12:00:02"};
        QTest::newRow("lost under a setting's first Time?: it fails")
            << QStringList{"ask utc", "ready", "lost"} << QStringList{"connect", "-> Time?", "answer HungUp"};
        QTest::newRow("a setting's first Time? unanswered: nothing set, and it says so")
            << QStringList{"ask local", "ready", "wait"} << QStringList{"connect", "-> Time?", "answer setting not sent"};
        QTest::newRow("half a line before the port was lost is not the start of the next")
            << QStringList{"ask serial", "opened", "<- SerNo: 1234567", "ask serial", "ready", "<+ SerNo: 98", "lost",
                           "ask serial", "opened", "<- SerNo: 7654321"}
            << QStringList{"connect", "-> SerNo?", "answer serial 1234567", "connect", "-> SerNo?", "", "answer HungUp",
                           "connect", "-> SerNo?", "answer serial 7654321"};
        QTest::newRow("a query asked again while it waits last joins it, not one further ahead")
            << QStringList{"ask serial", "ask time", "ask time", "ask serial", "ask serial@COM3", "opened",
                           "<- SerNo: 1234567", "ready", "<- Time=12:00:00", "<- Date=26-12-16", "wait",
                           "ready", "<- SerNo: 1234567", "ready"}
            << QStringList{"connect", "", "", "", "", "-> SerNo?",
                           "answer serial 1234567 | connect", "-> Time?", "-> Date?", "answer time 12:00:00 26-12-16 ×2 | connect", "",
                           "-> SerNo?", "answer serial 1234567 | connect COM3", "-> SerNo?"};
        QTest::newRow("a time in place of the lock's word on the set commands: none of its answers is believed")
            << QStringList{"ask utc", "ready", "<- Time=12:00:00", "wait", "ready", "<- Time=12:00:01", "<- OK",
                           "<- Time=12:00:01"}
            << QStringList{"connect", "-> Time?", "", "connect", "-> LightSaveFunc=0 | -> Time=26-12-16,12:00:01",
                           "-> Time?", "", "answer setting unanswered"};
        QTest::newRow("clock settings never join")
            << QStringList{"ask utc", "ask utc", "cannot open", "cannot open"}
            << QStringList{"connect", "", "answer OpenFailed | connect", "answer OpenFailed"};
        const QString localTime = QDateTime(QDate(2026, 12, 16), QTime(12, 0, 2), Qt::UTC)
                                      .toLocalTime()
                                      .toString(QStringLiteral("yy-MM-dd,HH:mm:ss"));
        QTest::newRow("each family's setting sends its own LightSaveFunc")
            << QStringList{"ask utc", "ready", "<- Time=12:00:00", "wait", "ready", "ask local", "<- OK", "<- Time=12:00:01",
                           "ready", "wait", "ready"}
            << QStringList{"connect", "-> Time?", "", "connect", "-> LightSaveFunc=0 | -> Time=26-12-16,12:00:01", "",
                           "-> Time?", "answer setting 12:00:01 | connect", "", "connect",
                           "-> LightSaveFunc=1 | -> Time=" + localTime}; // 12:00:02 UTC, in this computer's zone
        QTest::newRow("a setting whose port had to be opened again waits for a new second")
            << QStringList{"ask utc", "ready", "<- Time=12:00:00", "wait", "opened", "<- Time=12:00:00", "wait", "ready"}
            << QStringList{"connect", "-> Time?", "", "connect", "-> Time?", "", "connect, not to open",
                           "-> LightSaveFunc=0 | -> Time=26-12-16,12:00:02"};
        QTest::newRow("a setting that opened the port opens it once: gone again, it is reported")
            << QStringList{"ask utc", "opened", "<- Time=12:00:00", "wait"}
            << QStringList{"connect", "-> Time?", "", "connect, not to open"};
        QTest::newRow("closing gives up a query under way and drops what waits; nothing is asked after")
            << QStringList{"ask time", "opened", "ask serial", "close", "<- Time=12:00:00", "wait", "ask serial"}
            << QStringList{"connect", "-> Time?", "", "", "", "", ""};
        QTest::newRow("closing before a setting sends its set commands: it never does")
            << QStringList{"ask utc", "ready", "close", "wait", "wait"}
            << QStringList{"connect", "-> Time?", "", "", ""};
        QTest::newRow("closing while a setting waits for its second: it never sends")
            << QStringList{"ask utc", "ready", "<- Time=12:00:00", "close", "wait", "wait"}
            << QStringList{"connect", "-> Time?", "", "", "", ""};
        QTest::newRow("closing once a setting has sent: it finishes")
            << QStringList{"ask utc", "ready", "<- Time=12:00:00", "wait", "ready", "close", "<- OK", "<- Time=12:00:01"}
            << QStringList{"connect", "-> Time?", "", "connect", "-> LightSaveFunc=0 | -> Time=26-12-16,12:00:01", "",
                           "-> Time?",
                           "answer setting 12:00:01"};
    }

    void whatThePortAndThePersonDo()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, said);
        LockSession session;
        qint64 now = 0;
        const auto nowBoth = [&now] { return LockSession::Now{at(now), kEpoch.addMSecs(now)}; };
        const auto request = [](QString what) {
            QString port;
            if (const qsizetype sign = what.indexOf(QLatin1Char('@')); sign >= 0) {
                port = what.mid(sign + 1);
                what.truncate(sign);
            }
            LockRequest r = requestOf(what == u"time" ? Action::CheckTime
                                      : what == u"serial" ? Action::CheckSerial
                                      : what == u"local"  ? Action::SetLocal
                                                          : Action::SetUtc);
            r.manualPort = port;
            return r;
        };
        const auto told = [](const LockSession::Step &step) -> QString {
            if (const auto *c = std::get_if<LockSession::Connect>(&step))
                return QStringLiteral("connect") + (c->manualPort.isEmpty() ? QString() : u' ' + c->manualPort)
                    + (c->mayOpen ? QString() : QStringLiteral(", not to open"));
            if (const auto *w = std::get_if<LockSession::Write>(&step))
                return QStringLiteral("-> ") + QString::fromLatin1(w->bytes.chopped(1));
            const auto &a = std::get<LockSession::Answer>(step);
            QString text;
            if (const auto *t = std::get_if<LockTime>(&a.answer))
                text = QStringLiteral("time %1 %2").arg(t->time, t->date);
            else if (const auto *n = std::get_if<SerialNumber>(&a.answer))
                text = QStringLiteral("serial %1").arg(n->number.value_or(QStringLiteral("none")));
            else if (const auto *c = std::get_if<ClockSetting>(&a.answer))
                text = !c->woke ? QStringLiteral("setting not sent")
                                : QStringLiteral("setting %1").arg(c->answered ? c->reportedTime : QStringLiteral("unanswered"));
            else
                switch (std::get<LockFailure>(a.answer).kind) {
                case LockFailure::Kind::OpenFailed:
                    text = QStringLiteral("OpenFailed");
                    break;
                case LockFailure::Kind::HungUp:
                    text = QStringLiteral("HungUp");
                    break;
                default:
                    text = QStringLiteral("another failure");
                }
            if (a.request.presses > 1)
                text += QStringLiteral(" ×%1").arg(a.request.presses);
            return QStringLiteral("answer ") + text;
        };
        QStringList record;
        for (const QString &event : events) {
            if (event.startsWith(u"ask "))
                session.ask(request(event.mid(4)), nowBoth());
            else if (event == u"opened" || event == u"ready")
                session.connected(std::nullopt, event == u"opened", nowBoth());
            else if (event == u"cannot open")
                session.connected(LockFailure{LockFailure::Kind::OpenFailed, {}, {}}, false, nowBoth());
            else if (event.startsWith(u"<- ") || event.startsWith(u"<+ "))
                session.received(event.mid(3).toLatin1() + (event.startsWith(u"<- ") ? "\r\n" : ""), at(now), nowBoth());
            else if (event == u"lost")
                session.lost(LockFailure{LockFailure::Kind::HungUp, {}, {}}, nowBoth());
            else if (event == u"close")
                session.close(nowBoth());
            else if (event == u"wait") {
                if (const std::optional<LockSession::Time> wake = session.wakeAt())
                    now = std::max(now, msOf(*wake));
                session.tick(nowBoth());
            } else
                QFAIL(qPrintable(QStringLiteral("no such event: ") + event));
            QStringList steps;
            for (const LockSession::Step &step : session.takeSteps())
                steps << told(step);
            record << steps.join(QStringLiteral(" | "));
            now += 10; // each event a little after the one before
        }
        if (record != said)
            qInfo().noquote() << record.join(QStringLiteral("\n"));
        QCOMPARE(record, said);
    }

    void whatAnAnswerSaysBesideItsValue()
    {
        // A setting tells whether it was sent at all (the lock answered the
        // time asked first) and whether the read-back was answered; the time
        // tells when, by the computer's clock, Time? was written, and when its
        // answer and the date's came.
        const auto settingOf = [](const Behaviour &b) {
            Run run(b, 1);
            const std::vector<Shown> shown = run.press({Press{Action::SetUtc, 500}});
            return std::get<ClockSetting>(*shown.front().answer);
        };
        Behaviour prompt;
        QVERIFY(settingOf(prompt).woke);
        QVERIFY(settingOf(prompt).answered);
        QVERIFY(settingOf(prompt).accepted);
        Behaviour woken;
        woken.wakesAt = 1400; // after the wake check, before a read-back would go
        QVERIFY(!settingOf(woken).woke);
        QVERIFY(!settingOf(woken).accepted);
        Behaviour silent;
        silent.wakesAt = 1 << 30;
        QVERIFY(!settingOf(silent).woke);
        QVERIFY(!settingOf(silent).answered);
        QVERIFY(!settingOf(silent).accepted);

        Behaviour late;
        late.answerAfter = 300;
        Run run(late, 1);
        const std::vector<Shown> shown = run.press({Press{Action::CheckTime, 1000}});
        const LockTime time = std::get<LockTime>(*shown.front().answer);
        QCOMPARE(time.computerTime, kEpoch.addMSecs(shown.front().sentAt.first() + 300));
        QCOMPARE(time.computerTimeAsked, kEpoch.addMSecs(shown.front().sentAt.first()));
        QCOMPARE(time.computerDateCame, kEpoch.addMSecs(shown.front().sentAt.at(1) + 300));

        // Asked again while the first Time? may still be answered: the lock
        // may have read its clock for that one.
        Behaviour waking;
        waking.firstAnswerLate = 4150;
        Run again(waking, 1);
        const std::vector<Shown> twice = again.press({Press{Action::CheckTime, 0}, Press{Action::CheckTime, 0}});
        const LockTime second = std::get<LockTime>(*twice.at(1).answer);
        QVERIFY(!second.time.isEmpty());
        QCOMPARE(second.computerTimeAsked, kEpoch.addMSecs(twice.at(0).sentAt.first()));
    }

    void everyLockBehaviour()
    {
        // Tens of thousands of locks and presses; the first that the session
        // fails is printed as a script of the wire.
        const int cases = qEnvironmentVariableIntValue("OMBRIX_SESSION_CASES") > 0
            ? qEnvironmentVariableIntValue("OMBRIX_SESSION_CASES") : 50000;
        const quint32 first = quint32(qEnvironmentVariableIntValue("OMBRIX_SESSION_SEED"));
        for (quint32 seed = first; seed < first + quint32(cases); ++seed) {
            const auto [b, presses] = draw(seed);
            check(b, presses, seed);
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_GUILESS_MAIN(TestLockSession)
#include "tst_locksession.moc"
