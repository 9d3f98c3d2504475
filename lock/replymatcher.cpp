#include "replymatcher.h"

#include "protocol.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::nanoseconds kTick = 1ms; // just after an instant

} // namespace

ReplyMatcher::ReplyMatcher()
{
    startAfresh();
}

void ReplyMatcher::startAfresh()
{
    // Nothing is known of a lock just connected: prompt or slow, awake or not.
    m_commands.clear();
    m_lines.clear();
    m_histories.clear();
    for (const bool slow : {false, true}) {
        History h;
        h.slow = slow;
        m_histories.push_back(h);
    }
}

// ---- The moves -------------------------------------------------------------

void ReplyMatcher::hear(History &h, bool firstAfterSleep) const
{
    h.awake = true;
    h.roles.push_back({Fate::Owed, firstAfterSleep, 0});
}

void ReplyMatcher::sleepThrough(History &h) const
{
    h.roles.push_back({Fate::Unheard, false, 0});
}

void ReplyMatcher::answer(History h, std::size_t command, const Line &line, std::vector<History> &into) const
{
    // In order: what was owed before it the lock left unanswered.
    for (std::size_t j = 0; j < command; ++j) {
        if (h.roles[j].fate == Fate::Owed)
            leaveUnanswered(h, j);
    }
    h.roles[command].fate = Fate::Answered;
    h.roles[command].line = line.id;
    h.answerEnded = line.end;
    const auto withCopy = [&](History c) {
        c.copies = Copies::Sent;
        c.copyOf = line.id;
        c.copyBy = line.end + kQuiet;
        into.push_back(std::move(c));
    };
    switch (h.copies) {
    case Copies::Unknown: // the first answer tells which
        withCopy(h);
        h.copies = Copies::None;
        into.push_back(std::move(h));
        break;
    case Copies::Sent:
        withCopy(std::move(h));
        break;
    case Copies::None:
        into.push_back(std::move(h));
        break;
    }
}

void ReplyMatcher::leaveUnanswered(History &h, std::size_t command)
{
    h.roles[command].fate = Fate::Unanswered;
}

bool ReplyMatcher::copy(History &h, const Line &line, const Line &original)
{
    if (line.garbled || line.text != original.text || line.start > h.copyBy)
        return false;
    h.copyOf.reset();
    h.answerEnded = line.end;
    return true;
}

bool ReplyMatcher::ownLine(const Line &line)
{
    return line.garbled || (!line.timeOfDay && !line.calendarDate);
}

// ---- The forms -------------------------------------------------------------

bool ReplyMatcher::fits(Ask ask, const Line &line)
{
    if (line.garbled)
        return true; // it may have been anything
    switch (ask) {
    case Ask::Time:
    case Ask::WakeCheck:
    case Ask::ReadBack:
        return line.timeOfDay;
    case Ask::SerialNumber:
        return line.serialNumber;
    case Ask::Date:
        return true;
    case Ask::SetTime:
        return !line.timeOfDay;
    }
    return false;
}

bool ReplyMatcher::sameQuestion(Ask earlier, Ask awaited)
{
    // Both give the lock's own time, date or serial number.
    switch (awaited) {
    case Ask::Time:
        return earlier == Ask::Time || earlier == Ask::WakeCheck || earlier == Ask::ReadBack;
    case Ask::Date:
    case Ask::SerialNumber:
        return earlier == awaited;
    case Ask::SetTime:
    case Ask::WakeCheck:
    case Ask::ReadBack:
        break; // its own answer alone
    }
    return false;
}

// ---- When ------------------------------------------------------------------

ReplyMatcher::Time ReplyMatcher::earliestStart(const History &h, std::size_t command) const
{
    // A slow lock is slow with every answer.
    const Time at = m_commands[command].at;
    return h.slow ? at + kQuiet + kTick : at;
}

ReplyMatcher::Time ReplyMatcher::dueBy(const History &h, std::size_t command, Time behind) const
{
    // The first after sleeping by kLate after it; any other by kQuiet (kSlow)
    // after it or after the answer before it, whichever is later.
    const Time at = m_commands[command].at;
    return h.roles[command].firstAfterSleep ? at + kLate : std::max(at, behind) + (h.slow ? kSlow : kQuiet);
}

ReplyMatcher::Time ReplyMatcher::latestStart(const History &h, std::size_t command) const
{
    // Behind the answer before it: what is still owed before this command is
    // answered, at the latest, first (and copied).
    Time behind = h.answerEnded;
    for (std::size_t j = 0; j < h.roles.size(); ++j) {
        if (h.roles[j].fate != Fate::Owed)
            continue;
        const Time by = dueBy(h, j, behind);
        if (j == command)
            return by;
        behind = by + (h.copies == Copies::None ? 0ms : kQuiet);
    }
    return behind;
}

// ---- What comes ------------------------------------------------------------

void ReplyMatcher::sent(Ask ask, Time at)
{
    tick(at); // a read still waiting is done with: its answer stays owed, for the next
    const bool leftAlone = !m_anySent || at - m_lastSent >= kSleep;
    m_anySent = true;
    m_lastSent = at;
    m_commands.push_back({++m_lastId, ask, at});
    std::vector<History> next;
    next.reserve(m_histories.size() * 2);
    for (History &h : m_histories) {
        if (leftAlone)
            h.awake = false; // it may have fallen asleep
        if (!h.awake) {
            History heard = h;
            hear(heard, true);
            next.push_back(std::move(heard));
            sleepThrough(h);
        } else {
            hear(h, false);
        }
        next.push_back(std::move(h));
    }
    m_histories = std::move(next);
    m_read = Read::Waiting;
    m_awaited = m_lastId;
    m_lastCandidateByte = at;
    m_answer.clear();
    settle(at);
}

void ReplyMatcher::byteOfLine(Time lineStart, Time at)
{
    m_lineUnderWay = lineStart;
    m_now = std::max(m_now, at);
    if (m_read == Read::Waiting) {
        const auto awaited = awaitedCommand();
        if (awaited != m_commands.end() && lineStart >= awaited->at)
            m_lastCandidateByte = at;
    }
}

void ReplyMatcher::overlongLine(Time lineStart)
{
    // The lock's reply gone wrong, or its own noise: what it was nothing tells.
    Line garbled;
    garbled.start = lineStart;
    garbled.end = m_now;
    garbled.garbled = true;
    take(std::move(garbled));
}

void ReplyMatcher::line(const QByteArray &text, Time start, Time end)
{
    Line line;
    line.text = text;
    line.start = start;
    line.end = end;
    line.timeOfDay = holdsTimeOfDay(text);
    line.calendarDate = holdsCalendarDate(text);
    line.serialNumber = holdsSerialNumber(text);
    m_now = std::max(m_now, end);
    take(std::move(line));
}

void ReplyMatcher::take(Line line)
{
    m_lineUnderWay.reset();
    line.id = ++m_lastId;
    m_lines.push_back(line);
    std::vector<History> next;
    for (const History &h : m_histories) {
        if (h.copyOf) {
            // The copy comes before any other line.
            History c = h;
            if (copy(c, line, lineById(*h.copyOf)))
                next.push_back(std::move(c));
            continue;
        }
        if (ownLine(line))
            next.push_back(h);
        // The answer to the first command owed, or to one after it that the
        // lock answers while it leaves those before unanswered.
        for (std::size_t i = 0; i < h.roles.size(); ++i) {
            if (h.roles[i].fate != Fate::Owed)
                continue;
            const Command &command = m_commands[i];
            if (fits(command.ask, line) && line.start >= earliestStart(h, i) && line.start <= dueBy(h, i, h.answerEnded))
                answer(h, i, line, next);
            if (!mayBeUnanswered(command.ask))
                break;
        }
    }
    if (next.empty())
        return broken(line.end);
    m_histories = std::move(next);
    settle(m_now);
}

void ReplyMatcher::tick(Time now)
{
    m_now = std::max(m_now, now);
    expire(m_now);
    settle(m_now);
}

void ReplyMatcher::expire(Time now)
{
    // What has not begun by its latest no longer comes. A line under way that
    // began in time may still be it.
    const auto passed = [&](Time by) { return now > by && !(m_lineUnderWay && *m_lineUnderWay <= by); };
    std::vector<History> next;
    for (History &h : m_histories) {
        bool fits = !(h.copyOf && passed(h.copyBy));
        for (std::size_t i = 0; fits && i < h.roles.size(); ++i) {
            if (h.roles[i].fate != Fate::Owed)
                continue;
            if (!passed(latestStart(h, i)))
                break;
            if (mayBeUnanswered(m_commands[i].ask))
                leaveUnanswered(h, i);
            else
                fits = false; // it always answers
        }
        if (fits)
            next.push_back(std::move(h));
    }
    if (next.empty())
        return broken(now);
    m_histories = std::move(next);
}

void ReplyMatcher::broken(Time at)
{
    // No history fits: the lock broke its contract. What was asked gets no
    // answer, and the lock is taken afresh from here.
    m_brokenAt = at;
    ++m_breaches;
    if (m_read == Read::Waiting)
        endRead(Read::GaveUp);
    startAfresh();
}

// ---- Keeping few ------------------------------------------------------------

void ReplyMatcher::settle(Time now)
{
    // Forget every command settled in every history, but those the read under
    // way may still take its answer from.
    const auto awaited = awaitedCommand();
    const bool waiting = m_read == Read::Waiting && awaited != m_commands.end();
    std::vector<bool> keep(m_commands.size(), false);
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        const Command &c = m_commands[i];
        if (waiting && (c.id == m_awaited || (c.id < m_awaited && sameQuestion(c.ask, awaited->ask))))
            keep[i] = true;
        for (const History &h : m_histories) {
            const Role &role = h.roles[i];
            keep[i] = keep[i] || role.fate == Fate::Owed
                // what a line of the read's took, to tell it from a line of the lock's own
                || (waiting && role.fate == Fate::Answered && lineById(role.line).start >= awaited->at);
        }
    }
    for (std::size_t i = m_commands.size(); i-- > 0;) {
        if (keep[i])
            continue;
        m_commands.erase(m_commands.begin() + std::ptrdiff_t(i));
        for (History &h : m_histories)
            h.roles.erase(h.roles.begin() + std::ptrdiff_t(i));
    }
    // When the last answer ended counts only while something is owed, or
    // while a copy may come: a command sent later is answered behind it or
    // behind its own sending.
    for (History &h : m_histories) {
        const bool owes = std::any_of(h.roles.begin(), h.roles.end(), [](const Role &r) { return r.fate == Fate::Owed; });
        if (!owes && !h.copyOf && h.answerEnded <= now)
            h.answerEnded = {};
    }
    // Histories left alike are one.
    std::vector<History> merged;
    for (History &h : m_histories) {
        if (std::find(merged.begin(), merged.end(), h) == merged.end())
            merged.push_back(std::move(h));
    }
    m_histories = std::move(merged);
    // Lines no history names any more.
    std::erase_if(m_lines, [&](const Line &line) {
        return std::none_of(m_histories.begin(), m_histories.end(), [&](const History &h) {
            return h.copyOf == line.id
                || std::any_of(h.roles.begin(), h.roles.end(), [&](const Role &r) {
                       return r.fate == Fate::Answered && r.line == line.id;
                   });
        });
    });
    if (m_read == Read::Waiting)
        decide(now);
}

std::vector<ReplyMatcher::Command>::const_iterator ReplyMatcher::awaitedCommand() const
{
    return std::find_if(m_commands.begin(), m_commands.end(), [&](const Command &c) { return c.id == m_awaited; });
}

const ReplyMatcher::Line &ReplyMatcher::lineById(quint64 id) const
{
    return *std::find_if(m_lines.begin(), m_lines.end(), [&](const Line &l) { return l.id == id; });
}

// ---- Deciding ----------------------------------------------------------------

ReplyMatcher::Time ReplyMatcher::patience() const
{
    const auto w = std::size_t(awaitedCommand() - m_commands.begin());
    const Command &awaited = m_commands[w];
    // A quiet second, or the bytes of a line that may be the answer; then as
    // long as a history has the lock owing the same question asked before, or
    // awake and owing the answer (a lock still waking is not waited for: a
    // silent one costs a second).
    Time until = std::min(awaited.at + kReadDeadline, std::max(awaited.at, m_lastCandidateByte) + kQuiet);
    for (const History &h : m_histories) {
        bool waking = false;
        for (std::size_t j = 0; j <= w; ++j) {
            const Role &role = h.roles[j];
            if (role.fate != Fate::Owed)
                continue;
            waking = waking || role.firstAfterSleep;
            if (j < w ? sameQuestion(m_commands[j].ask, awaited.ask) : !waking)
                until = std::max(until, latestStart(h, j) + kTick);
        }
    }
    return until;
}

void ReplyMatcher::decide(Time now)
{
    const auto it = awaitedCommand();
    if (it == m_commands.end())
        return endRead(Read::GaveUp);
    const std::size_t w = std::size_t(it - m_commands.begin());
    const Command &awaited = *it;
    // What each history gives the read: the first line of the read that
    // answers the question there (or the same question asked before), or
    // nothing yet while the answer is owed, or nothing at all.
    struct Given {
        const Line *line = nullptr;
        bool owed = false;
    };
    std::vector<Given> given;
    std::optional<quint64> offered;
    bool twoLines = false;
    for (const History &h : m_histories) {
        Given g;
        for (std::size_t j = 0; j <= w; ++j) {
            if (!(j == w || sameQuestion(m_commands[j].ask, awaited.ask)))
                continue;
            const Role &role = h.roles[j];
            g.owed = g.owed || role.fate == Fate::Owed;
            if (role.fate != Fate::Answered)
                continue;
            const Line &line = lineById(role.line);
            if (line.start >= awaited.at && (!g.line || line.start < g.line->start))
                g.line = &line;
        }
        if (g.line) {
            // Lines of the same words give the same value, whichever it was.
            if (offered && lineById(*offered).text != g.line->text)
                twoLines = true;
            if (!offered || g.line->start < lineById(*offered).start)
                offered = g.line->id;
        }
        given.push_back(g);
    }
    // The lock's word on the set commands is discarded: whichever line it was.
    if (awaited.ask == Ask::SetTime && offered) {
        m_answerAskedAt = awaited.at;
        return endRead(Read::Answered, &lineById(*offered));
    }
    // A history that gives no line agrees with the one offered only where it
    // has that line as one of the lock's own, which the forms cannot tell from
    // the answer (the header's table): a serial number's answer may be yet to
    // come; a date's, never.
    bool open = false;
    bool against = twoLines || !offered;
    if (offered) {
        const Line &line = lineById(*offered);
        for (std::size_t i = 0; i < m_histories.size(); ++i) {
            const Given &g = given[i];
            if (g.line)
                continue;
            const History &h = m_histories[i];
            const bool own = ownLine(line) && std::none_of(h.roles.begin(), h.roles.end(), [&](const Role &r) {
                return r.fate == Fate::Answered && r.line == line.id;
            });
            if (own && (!g.owed || (awaited.ask == Ask::SerialNumber && line.serialNumber)))
                continue;
            if (g.owed)
                open = true;
            else
                against = true;
        }
    } else {
        open = std::any_of(given.begin(), given.end(), [](const Given &g) { return g.owed; });
    }
    if (!open && !against && !lineById(*offered).garbled) {
        // The lock read its clock (or its date) as early as the earliest
        // command a line of those words answers in some history.
        const QByteArray &words = lineById(*offered).text;
        Time asked = awaited.at;
        for (const History &h : m_histories) {
            for (std::size_t j = 0; j <= w; ++j) {
                const Role &role = h.roles[j];
                if (role.fate == Fate::Answered && (j == w || sameQuestion(m_commands[j].ask, awaited.ask))
                    && lineById(role.line).text == words && lineById(role.line).start >= awaited.at)
                    asked = std::min(asked, m_commands[j].at);
            }
        }
        m_answerAskedAt = asked;
        return endRead(Read::Answered, &lineById(*offered));
    }
    // While a history may still give an answer, the read waits, as long as
    // its patience lasts; then, or when none can, it gives up.
    if (!open || now >= patience())
        endRead(Read::GaveUp);
}

void ReplyMatcher::endRead(Read how, const Line *answer)
{
    m_read = how;
    if (answer) {
        m_answer = answer->text;
        m_answerStart = answer->start;
        m_answerEnd = answer->end;
    }
}

// ---- What the session asks ----------------------------------------------------

ReplyMatcher::Time ReplyMatcher::wakeAt() const
{
    if (m_read != Read::Waiting)
        return Time::max();
    Time at = patience();
    const auto consider = [&](Time by) {
        if (by >= m_now && !(m_lineUnderWay && *m_lineUnderWay <= by))
            at = std::min(at, by + kTick);
    };
    for (const History &h : m_histories) {
        if (h.copyOf)
            consider(h.copyBy);
        for (std::size_t i = 0; i < h.roles.size(); ++i) {
            if (h.roles[i].fate == Fate::Owed) {
                consider(latestStart(h, i));
                break;
            }
        }
    }
    return at;
}

std::optional<ReplyMatcher::Time> ReplyMatcher::settledAt() const
{
    std::optional<Time> until;
    if (m_brokenAt)
        until = *m_brokenAt + kLate;
    for (const History &h : m_histories) {
        for (std::size_t i = 0; i < h.roles.size(); ++i) {
            // What could be taken for a time: a time, or a date.
            const Ask ask = m_commands[i].ask;
            if (h.roles[i].fate == Fate::Owed && ask != Ask::SetTime && ask != Ask::SerialNumber)
                until = std::max(until.value_or(Time{}), latestStart(h, i) + kTick);
        }
    }
    return until;
}

std::optional<ReplyMatcher::Time> ReplyMatcher::awakeUntil() const
{
    if (!m_anySent || std::any_of(m_histories.begin(), m_histories.end(), [](const History &h) { return !h.awake; }))
        return std::nullopt;
    return m_lastSent + kSleep;
}
