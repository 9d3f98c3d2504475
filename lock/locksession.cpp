#include "locksession.h"

#include "protocol.h"

namespace {

bool sameQuery(const LockRequest &a, const LockRequest &b)
{
    return a.kind == b.kind && a.kind != LockRequest::Kind::SetClock && a.manualPort == b.manualPort;
}

} // namespace

LockSession::LockSession()
    : m_reader([this](const LineReader::Line &line) { m_matcher.line(line.text, line.start, line.end); },
               [this](Time lineStart, Time at) { m_matcher.byteOfLine(lineStart, at); },
               [this](Time lineStart) { m_matcher.overlongLine(lineStart); })
{
}

void LockSession::ask(const LockRequest &request, const Now &now)
{
    if (m_closing)
        return;
    // Only the request waiting last may take the press in: one further ahead
    // would carry it over the requests asked between them.
    if (!m_waiting.empty() && sameQuery(m_waiting.back(), request))
        m_waiting.back().presses += request.presses;
    else
        m_waiting.push_back(request);
    advance(now);
}

void LockSession::connected(const std::optional<LockFailure> &failure, bool openedNow, const Now &now)
{
    m_wall = now.wall;
    if (!m_current || (m_current->stage != Stage::Connecting && m_current->stage != Stage::Reconnecting))
        return;
    if (failure)
        return finish(*failure), advance(now);
    if (openedNow) {
        newLine();
        if (m_current->stage == Stage::Reconnecting) {
            // A new line, and a lock nothing is known of: begin again, from the
            // wake check. One request opens the port once at most: gone again
            // at once, it is reported.
            m_current->opened = true;
            m_current->stage = Stage::Settling;
            m_current->wakeCheck = false;
            return advance(now);
        }
        m_current->opened = true;
    }
    if (m_current->stage == Stage::Connecting && m_current->request.kind == LockRequest::Kind::SetClock)
        m_current->stage = Stage::Settling;
    else
        m_current->stage = Stage::Talking;
    advance(now);
}

void LockSession::received(QByteArrayView bytes, Time at, const Now &now)
{
    m_wall = now.wall;
    m_matcher.tick(at); // what time alone decides comes before these bytes
    m_reader.received(bytes, at);
    advance(now);
}

void LockSession::lost(const LockFailure &failure, const Now &now)
{
    m_wall = now.wall;
    newLine();
    // An exchange under way (a setting's wake check too) ends with it. One
    // waiting for its turn, or a setting waiting to send, readies the port anew
    // when it begins.
    if (m_current && (m_current->stage == Stage::Talking || (m_current->stage == Stage::Waking && m_current->wakeCheck)))
        finish(failure);
    advance(now);
}

void LockSession::tick(const Now &now)
{
    m_wall = now.wall;
    m_reader.tick(now.steady);
    m_matcher.tick(now.steady);
    advance(now);
}

void LockSession::close(const Now &now)
{
    m_wall = now.wall;
    m_closing = true;
    m_waiting.clear();
    // A query changes nothing in the lock: given up at once. A setting that has
    // not yet sent anything never does; one that has finishes.
    if (m_current && !m_current->setting)
        m_current.reset();
    advance(now);
}

std::optional<LockSession::Time> LockSession::wakeAt() const
{
    if (!m_current)
        return m_reader.wakeAt();
    std::optional<Time> at;
    switch (m_current->stage) {
    case Stage::Connecting:
    case Stage::Reconnecting:
        break;
    case Stage::Settling:
    case Stage::Second:
        at = m_current->wake;
        break;
    case Stage::Waking:
    case Stage::Talking:
        if (m_matcher.read() == ReplyMatcher::Read::Waiting)
            at = m_matcher.wakeAt();
        break;
    }
    if (const std::optional<Time> line = m_reader.wakeAt())
        at = at ? std::min(*at, *line) : *line;
    return at;
}

void LockSession::newLine()
{
    m_matcher = ReplyMatcher();
    m_reader.reset();
}

void LockSession::advance(const Now &now)
{
    for (;;) {
        if (!m_current) {
            if (m_waiting.empty())
                return;
            m_current.emplace();
            m_current->request = m_waiting.front();
            m_waiting.pop_front();
            m_steps.push_back(Connect{m_current->request.manualPort, true});
            return;
        }
        Current &current = *m_current;
        switch (current.stage) {
        case Stage::Connecting:
        case Stage::Reconnecting:
            return; // until connected()
        case Stage::Settling: {
            // No answer may still come for a command before the setting, or its
            // wake check or read-back could be taken for that answer.
            const std::optional<Time> settled = m_matcher.settledAt();
            if (settled && *settled > now.steady) {
                current.wake = *settled;
                return;
            }
            current.stage = Stage::Waking;
            continue;
        }
        case Stage::Waking:
            if (!wake(now))
                return;
            if (m_current && m_current->stage == Stage::Waking)
                beginWaitForSecond(now);
            continue;
        case Stage::Second:
            if (now.steady < current.wake)
                return;
            if (const std::optional<std::chrono::milliseconds> span = current.second->next()) {
                current.wake = now.steady + *span;
                return;
            }
            // The line is readied again: a port gone meanwhile is opened anew,
            // unless this request opened it already.
            current.stage = Stage::Reconnecting;
            m_steps.push_back(Connect{current.request.manualPort, !current.opened});
            return;
        case Stage::Talking:
            if (!talk(now))
                return;
            // A lock that broke its contract meanwhile gave no answer that can
            // be believed: what was taken from it before is dropped too.
            if (m_matcher.breaches() != current.breaches) {
                std::fill(current.replies.begin(), current.replies.end(), std::nullopt);
                std::fill(current.replyStarts.begin(), current.replyStarts.end(), std::nullopt);
            }
            finish(answerOf(current, now), current.replyStarts);
            continue;
        }
    }
}

void LockSession::beginWaitForSecond(const Now &now)
{
    Current &current = *m_current;
    current.stage = Stage::Second;
    current.second.emplace([this] { return m_wall; });
    current.wake = now.steady;
}

bool LockSession::talk(const Now &now)
{
    Current &current = *m_current;
    if (current.script.empty()) {
        current.script = scriptOf(current.request, now);
        current.breaches = m_matcher.breaches();
    }
    for (;;) {
        if (current.next > 0 && current.script[current.next - 1].ask) {
            if (m_matcher.read() == ReplyMatcher::Read::Waiting)
                return false;
            const bool answered = m_matcher.read() == ReplyMatcher::Read::Answered;
            current.replies.push_back(answered ? std::optional(m_matcher.answer()) : std::nullopt);
            current.replyStarts.push_back(answered ? std::optional(m_matcher.answerStart()) : std::nullopt);
            const std::optional<Ask> asked = current.script[current.next - 1].ask;
            if (answered && (asked == Ask::Time || asked == Ask::Date)) {
                // The computer's clock at an instant of the steady one.
                const auto wallAt = [&now](Time at) {
                    return now.wall.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(now.steady - at).count());
                };
                // The computer's clock as the answer came...
                (asked == Ask::Time ? current.timeCame : current.dateCame) = wallAt(m_matcher.answerEnd());
                // ...and as the lock could first have read its clock for it.
                if (asked == Ask::Time)
                    current.timeAsked = wallAt(m_matcher.answerAskedAt());
            }
        }
        if (current.next == current.script.size())
            return true;
        const Command &command = current.script[current.next++];
        // Told before the bytes go: an answer may come as soon as they have.
        if (command.ask)
            m_matcher.sent(*command.ask, now.steady);
        m_steps.push_back(Write{frameCommand(QString::fromLatin1(command.text))});
        current.setting = current.request.kind == LockRequest::Kind::SetClock;
        if (!command.ask) {
            current.replies.push_back(std::nullopt);
            current.replyStarts.push_back(std::nullopt);
        }
    }
}

std::vector<LockSession::Command> LockSession::scriptOf(const LockRequest &request, const Now &now) const
{
    switch (request.kind) {
    case LockRequest::Kind::CheckTime:
        return {{"Time?", Ask::Time}, {"Date?", Ask::Date}};
    case LockRequest::Kind::CheckSerial:
        return {{"SerNo?", Ask::SerialNumber}};
    case LockRequest::Kind::SetClock: {
        const Clock clock = [wall = now.wall] { return wall; };
        return {{request.family == Family::Utc ? "LightSaveFunc=0" : "LightSaveFunc=1", std::nullopt},
                // Read once both are sent: the lock's word on them, discarded.
                {"Time=" + getFormattedTime(request.family, clock).toLatin1(), Ask::SetTime},
                {"Time?", Ask::ReadBack}};
    }
    }
    return {};
}

LockAnswer LockSession::answerOf(const Current &current, const Now &now) const
{
    const auto value = [&](std::size_t i) { return replyValue(current.replies[i].value_or(QByteArray())); };
    switch (current.request.kind) {
    case LockRequest::Kind::CheckTime:
        return LockTime{value(1), value(0), current.timeCame.toUTC(), current.timeAsked.toUTC(),
                        current.dateCame.toUTC()};
    case LockRequest::Kind::CheckSerial:
        return SerialNumber{serialNumberIn(replyText(current.replies[0].value_or(QByteArray())))};
    case LockRequest::Kind::SetClock: {
        const Clock clock = [wall = now.wall] { return wall; };
        const QString reported = value(2);
        return ClockSetting{reported, withinTimeSlack(reported, current.request.family, clock),
                            current.replies[2].has_value()};
    }
    }
    return LockFailure{};
}

bool LockSession::wake(const Now &now)
{
    // A lock that hears whatever is sent for a while yet hears the set
    // commands; any other is asked the time first, and must answer.
    Current &current = *m_current;
    if (!current.wakeCheck) {
        const std::optional<Time> awake = m_matcher.awakeUntil();
        if (awake && *awake >= now.steady + kSetWithin)
            return true;
        current.wakeCheck = true;
        m_matcher.sent(Ask::WakeCheck, now.steady);
        m_steps.push_back(Write{frameCommand(QStringLiteral("Time?"))});
        return false;
    }
    if (m_matcher.read() == ReplyMatcher::Read::Waiting)
        return false;
    if (m_matcher.read() != ReplyMatcher::Read::Answered) {
        ClockSetting asleep;
        asleep.answered = false;
        asleep.woke = false;
        finish(asleep);
    }
    return true;
}

void LockSession::finish(const LockAnswer &answer, std::vector<std::optional<Time>> replyStarts)
{
    const LockRequest request = m_current->request;
    m_current.reset();
    m_steps.push_back(Answer{request, answer, std::move(replyStarts)});
}
