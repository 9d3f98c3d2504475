#pragma once
// A lock in virtual time, and the lock session the program runs, driven through
// the loop the lock worker runs (driveSession()): a lock that sleeps, answers
// late or slowly, twice, or with lines of its own between. Milliseconds are
// counted, not waited for. Used by the session's tests and its benchmark.
//
// The lock knows nothing of the session: it hears the commands' text as they
// are written, and keeps a record of every line it sent, as what (an answer to
// which command, its copy, or a line of its own).

#include "locksession.h"
#include "protocol.h"
#include "sessiondriver.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace virtuallock {

inline LockSession::Time at(qint64 ms)
{
    return LockSession::Time{} + std::chrono::milliseconds(ms);
}
inline qint64 msOf(LockSession::Time time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time - LockSession::Time{}).count();
}
// The computer's clock at virtual time 0, in the middle of a second.
inline const QDateTime kEpoch(QDate(2026, 12, 16), QTime(12, 0, 0, 500), Qt::UTC);

inline const QByteArray serialLine = "SerNo: 1234567";

// How a lock behaves.
struct Behaviour {
    qint64 wakesAt = 0;         // its button is pressed: it hears nothing sent before this
    qint64 sleepsAfter = 0;     // falls asleep when no command has come for this long (0: never)
    qint64 wakesAgainAt = -1;   // its button is pressed again
    qint64 firstAnswerLate = 0; // its first answer after waking comes this long after its command
    qint64 answerAfter = 20;    // every other answer
    QList<qint64> lateAnswers;  // commands (counted from 0) whose answer comes this long after: see late
    QList<qint64> late;
    bool twice = false;
    bool ignoresDate = false;
    bool noAck = false;
    QByteArray lineEnd = "\r\n";
    QByteArray dateLine = "Date=26-12-16";
    std::vector<std::pair<qint64, QByteArray>> ownLines; // when, what
    qint64 eventAfterDate = -1; // an event this long after each Date? it hears
    qint64 clockAhead = 0;    // how far the lock's clock runs ahead of the computer's, in ms
    qint64 setsItselfOff = 0; // how far from what it is set to it sets its clock
    int splitWithin = 0;      // a line comes in two parts, up to this many ms apart
};

inline QString describe(const Behaviour &b)
{
    QStringList parts;
    parts << QStringLiteral("wakes at %1 ms").arg(b.wakesAt);
    if (b.sleepsAfter)
        parts << QStringLiteral("sleeps after %1 ms alone").arg(b.sleepsAfter);
    if (b.wakesAgainAt >= 0)
        parts << QStringLiteral("woken again at %1 ms").arg(b.wakesAgainAt);
    if (b.firstAnswerLate)
        parts << QStringLiteral("first answer %1 ms late").arg(b.firstAnswerLate);
    parts << QStringLiteral("answers after %1 ms").arg(b.answerAfter);
    for (int i = 0; i < b.lateAnswers.size(); ++i)
        parts << QStringLiteral("command %1 answered %2 ms late").arg(b.lateAnswers[i]).arg(b.late[i]);
    if (b.twice)
        parts << QStringLiteral("answers twice");
    if (b.ignoresDate)
        parts << QStringLiteral("ignores Date?");
    if (b.noAck)
        parts << QStringLiteral("no line after Time=");
    parts << QStringLiteral("line end %1").arg(QString::fromLatin1(b.lineEnd.toPercentEncoding()));
    parts << QStringLiteral("date line %1").arg(QString::fromLatin1(b.dateLine));
    if (b.eventAfterDate >= 0)
        parts << QStringLiteral("an event %1 ms after each Date?").arg(b.eventAfterDate);
    for (const auto &[when, what] : b.ownLines)
        parts << QStringLiteral("own line %1 at %2 ms").arg(QString::fromLatin1(what.toPercentEncoding(" =:?")), QString::number(when));
    if (b.clockAhead)
        parts << QStringLiteral("clock %1 ms ahead").arg(b.clockAhead);
    if (b.setsItselfOff)
        parts << QStringLiteral("sets itself %1 ms off").arg(b.setsItselfOff);
    if (b.splitWithin)
        parts << QStringLiteral("lines split within %1 ms").arg(b.splitWithin);
    return parts.join(QStringLiteral("; "));
}

// What the lock sent, line by line, as it came.
struct Line {
    qint64 at;        // its first byte
    QByteArray text;  // without its line end
    int answers = -1; // the command it answers, counted from 0; -1: a line of the lock's own
    bool copy = false;
    qint64 end = 0;   // its last byte
};

// The simulated lock and its line: commands in, bytes out, in virtual time.
class VirtualLock
{
public:
    explicit VirtualLock(Behaviour b, quint32 seed) : m_b(std::move(b)), m_random(seed)
    {
        for (const auto &[when, what] : m_b.ownLines)
            queue(when, what, -1, false);
    }

    // A command handed to the line at 'now'; the computer's clock reads
    // 'computerMs' (of its day).
    void hear(const QByteArray &command, qint64 now, qint64 computerMs)
    {
        const int index = int(m_heard.size());
        const bool awake = awakeAt(now);
        m_heard.push_back(awake);
        if (!awake)
            return;
        qint64 after = m_b.answerAfter;
        if (m_sleptSince && m_b.firstAnswerLate)
            after = m_b.firstAnswerLate;
        if (const qsizetype i = m_b.lateAnswers.indexOf(index); i >= 0)
            after = m_b.late[i];
        m_sleptSince = false;
        const qint64 when = std::max(now + after, m_lastAnswer + 1); // in order
        std::optional<QByteArray> text;
        if (command == "Time?") {
            text = "Time=" + timeOfDay(when + m_clockAhead + computerMs - now);
        } else if (command == "Date?") {
            if (!m_b.ignoresDate)
                text = m_b.dateLine;
            if (m_b.eventAfterDate >= 0)
                queue(now + m_b.eventAfterDate, "EVT door opened", -1, false);
        } else if (command == "SerNo?") {
            text = serialLine;
        } else if (command.startsWith("LightSaveFunc=")) {
            lightSave = command.mid(14);
        } else if (command.startsWith("Time=")) {
            // Set to the computer's time as sent, and running from there.
            m_clockAhead = m_b.setsItselfOff;
            if (!m_b.noAck)
                text = "OK";
        }
        if (!text)
            return;
        m_lastAnswer = when;
        queue(when, *text, index, false);
        if (m_b.twice)
            queue(when, *text, index, true);
    }

    // When the next bytes come; nullopt: none are coming.
    std::optional<qint64> nextAt() const
    {
        if (!m_chunks.empty())
            return m_chunks.front().first;
        if (m_pending.empty())
            return std::nullopt;
        return std::max(m_pending.front().at, m_wireFreeAt);
    }
    QByteArray takeNext()
    {
        materialise();
        const QByteArray bytes = m_chunks.front().second;
        m_chunks.erase(m_chunks.begin());
        return bytes;
    }

    const std::vector<Line> &sentLines() const { return m_lines; }
    // Whether it heard each command, counted from 0.
    const std::vector<bool> &heard() const { return m_heard; }
    QByteArray lightSave; // as last set

private:
    bool awakeAt(qint64 now)
    {
        // Each press of its button wakes it; left alone too long, it falls
        // asleep again.
        const auto alone = [&](qint64 t) { return m_b.sleepsAfter > 0 && t - m_lastActivity >= m_b.sleepsAfter; };
        for (const qint64 press : {m_b.wakesAt, m_b.wakesAgainAt}) {
            if (press < 0 || press > now || press <= m_lastPress)
                continue;
            m_lastPress = press;
            if (m_awake && alone(press))
                m_awake = false;
            if (!m_awake)
                m_sleptSince = true;
            m_awake = true;
            m_lastActivity = press;
        }
        if (m_awake && alone(now))
            m_awake = false;
        if (m_awake)
            m_lastActivity = now;
        return m_awake;
    }

    static QByteArray timeOfDay(qint64 ms)
    {
        const qint64 s = ((ms / 1000) % 86400 + 86400) % 86400;
        return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60).toLatin1();
    }

    void queue(qint64 when, const QByteArray &text, int command, bool copy)
    {
        // Stable: a copy stays right after its answer.
        const auto pos = std::upper_bound(m_pending.begin(), m_pending.end(), when,
                                          [](qint64 t, const Line &l) { return t < l.at; });
        m_pending.insert(pos, Line{when, text, command, copy});
    }

    // Lines become bytes on the wire one after another, never interleaved.
    void materialise()
    {
        if (!m_chunks.empty() || m_pending.empty())
            return;
        Line line = m_pending.front();
        m_pending.erase(m_pending.begin());
        line.at = std::max(line.at, m_wireFreeAt);
        const QByteArray bytes = line.text + m_b.lineEnd;
        qint64 second = line.at;
        qsizetype cut = bytes.size();
        if (m_b.splitWithin > 0) {
            cut = std::uniform_int_distribution<qsizetype>(1, bytes.size())(m_random);
            second += std::uniform_int_distribution<int>(0, m_b.splitWithin)(m_random);
        }
        line.end = cut < bytes.size() ? second : line.at;
        m_lines.push_back(line);
        m_chunks.push_back({line.at, bytes.left(cut)});
        if (cut < bytes.size())
            m_chunks.push_back({second, bytes.mid(cut)});
        m_wireFreeAt = second + 1;
    }

    Behaviour m_b;
    std::mt19937 m_random;
    bool m_awake = false;
    bool m_sleptSince = false; // the next command it hears is its first since waking
    qint64 m_lastPress = -1;
    qint64 m_lastActivity = 0; // a press, or a command heard
    qint64 m_lastAnswer = 0;
    qint64 m_clockAhead = 0;
    std::vector<bool> m_heard;
    std::vector<Line> m_pending;
    std::vector<std::pair<qint64, QByteArray>> m_chunks;
    qint64 m_wireFreeAt = 0;
    std::vector<Line> m_lines;
};

enum class Action { CheckTime, CheckSerial, SetUtc, SetLocal };

inline const char *nameOf(Action action)
{
    switch (action) {
    case Action::CheckTime:
        return "Visa tid";
    case Action::CheckSerial:
        return "Visa serienummer";
    case Action::SetUtc:
        return "Ställ QVA5";
    case Action::SetLocal:
        return "Ställ QVA186";
    }
    return "?";
}

inline LockRequest requestOf(Action action)
{
    LockRequest request;
    request.kind = action == Action::CheckTime     ? LockRequest::Kind::CheckTime
                   : action == Action::CheckSerial ? LockRequest::Kind::CheckSerial
                                                   : LockRequest::Kind::SetClock;
    request.family = action == Action::SetLocal ? Family::Local : Family::Utc;
    return request;
}

struct Press {
    Action action;
    qint64 after; // ms after the press before it was answered (or after the start)
};

// What one request showed, and what it sent.
struct Shown {
    Action action = Action::CheckTime;
    int presses = 1;    // the presses it answered
    qint64 pressed = 0; // its first press
    qint64 begun = 0;   // its turn came
    qint64 ended = 0;
    QList<int> commands; // the commands it sent, counted from 0
    QList<qint64> sentAt;
    QList<QByteArray> texts; // as written, without the CR
    std::optional<LockAnswer> answer;
    // The values shown; nullopt: none (empty).
    std::optional<QString> time, date, serial, readBack;
    // When the line each value was read from began: the lock's record tells
    // which line that was.
    std::optional<qint64> timeLine, dateLine, serialLine, readBackLine;
};

// The session, driven as the lock worker drives it, against a virtual lock.
class Run
{
public:
    Run(const Behaviour &b, quint32 seed) : lock(b, seed), behaviour(b) { }

    // Each press comes 'after' ms after the press before it was answered, or
    // after the one before it when that is not answered yet, as a person who
    // presses again at once does.
    std::vector<Shown> press(const QList<Press> &presses)
    {
        for (const Press &p : presses) {
            passUntil(lastEvent + p.after);
            wire << QStringLiteral("%1 ms  press %2").arg(now).arg(QString::fromUtf8(nameOf(p.action)));
            pressedAt << now;
            actions << p.action;
            session.ask(requestOf(p.action), nowBoth());
            driveSession(session, *this);
            lastEvent = now;
            // A person presses again once the status shows: run until this
            // press is answered, unless the next press comes first.
            const qint64 limit = now + 60000;
            while (answeredPresses < pressedAt.size() && now < limit) {
                const std::optional<qint64> next = nextEvent();
                if (!next)
                    break;
                step(*next);
            }
            lastEvent = now;
        }
        passUntil(now + 10000); // what is still coming
        return shown;
    }

    VirtualLock lock;
    Behaviour behaviour;
    LockSession session;
    qint64 now = 0;
    qint64 openedAt = -1; // the port
    std::size_t mostHistories = 0; // the most the matcher kept at once
    QStringList wire;     // for the script of a failing case
    std::vector<Shown> shown;

    // The driver's part (driveSession()).
    void carryOut(const LockSession::Connect &)
    {
        current();
        const bool opening = openedAt < 0;
        if (opening)
            openedAt = now;
        session.connected(std::nullopt, opening, nowBoth());
    }
    void carryOut(const LockSession::Write &w)
    {
        Shown &s = current();
        const QByteArray command = w.bytes.chopped(1);
        const int index = commandCount++;
        wire << QStringLiteral("%1 ms  -> %2").arg(now).arg(QString::fromLatin1(command));
        s.commands << index;
        s.sentAt << now;
        s.texts << command;
        lock.hear(command, now, msOfDay(now));
    }
    void carryOut(const LockSession::Answer &a)
    {
        Shown &s = current();
        s.presses = a.request.presses;
        s.ended = now;
        s.answer = a.answer;
        const auto value = [](const QString &v) { return v.isEmpty() ? std::nullopt : std::optional(v); };
        const auto line = [&](std::size_t i) {
            return i < a.replyStarts.size() && a.replyStarts[i] ? std::optional(msOf(*a.replyStarts[i])) : std::nullopt;
        };
        if (const auto *t = std::get_if<LockTime>(&a.answer)) {
            s.time = value(t->time);
            s.date = value(t->date);
            s.timeLine = line(0);
            s.dateLine = line(1);
        } else if (const auto *n = std::get_if<SerialNumber>(&a.answer)) {
            s.serial = n->number;
            s.serialLine = line(0);
        } else if (const auto *c = std::get_if<ClockSetting>(&a.answer)) {
            s.readBack = value(c->reportedTime);
            s.readBackLine = line(2);
        }
        answeredPresses += s.presses;
        wire << QStringLiteral("%1 ms  answered %2").arg(now).arg(QString::fromUtf8(nameOf(s.action)));
    }
    void wakeAt(std::optional<LockSession::Time> at) { m_wake = at; }

private:
    LockSession::Now nowBoth() const { return {virtuallock::at(now), kEpoch.addMSecs(now)}; }

    std::optional<qint64> nextEvent() const
    {
        std::optional<qint64> next = lock.nextAt();
        if (m_wake)
            next = next ? std::min(*next, std::max(now, msOf(*m_wake))) : std::max(now, msOf(*m_wake));
        return next;
    }
    void step(qint64 when)
    {
        now = std::max(now, when);
        if (const std::optional<qint64> next = lock.nextAt(); next && *next <= now && openedAt < 0) {
            lock.takeNext(); // no port open: nobody hears it
        } else if (next && *next <= now) {
            const QByteArray bytes = lock.takeNext();
            wire << QStringLiteral("%1 ms  <- %2").arg(now).arg(QString::fromLatin1(bytes.toPercentEncoding(" =:?")));
            session.received(bytes, virtuallock::at(now), nowBoth());
        } else {
            session.tick(nowBoth());
        }
        driveSession(session, *this);
        mostHistories = std::max(mostHistories, session.histories());
    }
    // Lets time pass: the bytes still reach the session, and it is woken when it asks.
    void passUntil(qint64 until)
    {
        for (std::optional<qint64> next = nextEvent(); next && *next <= until; next = nextEvent())
            step(*next);
        now = std::max(now, until);
    }
    Shown &current()
    {
        if (shown.empty() || shown.back().answer) {
            Shown s;
            s.action = actions[answeredPresses];
            s.pressed = pressedAt[answeredPresses];
            s.begun = now;
            shown.push_back(s);
        }
        return shown.back();
    }
    // The computer's clock as the lock keeps it: milliseconds of the virtual day.
    static qint64 msOfDay(qint64 ms) { return kEpoch.time().msecsSinceStartOfDay() + ms; }

    std::optional<LockSession::Time> m_wake;
    int commandCount = 0;
    int answeredPresses = 0;
    qint64 lastEvent = 0;
    QList<qint64> pressedAt;
    QList<Action> actions;
};

} // namespace virtuallock
