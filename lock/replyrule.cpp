#include "replyrule.h"

#include "protocol.h"

#include <algorithm>

namespace {

bool whiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isQuery(ReplyRule::Ask ask)
{
    using Ask = ReplyRule::Ask;
    return ask == Ask::Time || ask == Ask::Date || ask == Ask::SerialNumber;
}

} // namespace

void ReplyRule::beginExchange(Time at)
{
    tick(at);
    m_exchangeBegan = at;
    m_ownLineInExchange = false;
    m_timeLine.clear();
}

void ReplyRule::sent(Ask ask, Time at)
{
    tick(at);
    if (m_read == Read::Waiting)
        endRead(Read::GaveUp); // nobody waits for that answer any more: it is owed
    forget(at);
    if (ask == Ask::LightSave)
        return; // answered with the Time= that follows it
    m_sent.push_back({ask, at, ask == Ask::Date ? m_timeLine : QByteArray(), ++m_lastId});
    m_read = Read::Waiting;
    m_awaitedId = m_lastId;
    m_answer.clear();
    m_deadline = at + kReadDeadline;
    m_quiet = at + kQuiet;
    m_quietBeforeLine = m_quiet;
}

ReplyRule::Time ReplyRule::wakeAt() const
{
    Time at = m_candidate ? m_candidateUntil : std::max(std::min(m_deadline, m_quiet), sameQuestionOwedUntil());
    if (m_lineStart || m_overlong)
        at = std::min(at, m_lineLast + kQuiet);
    return at;
}

void ReplyRule::received(QByteArrayView bytes, Time at)
{
    tick(at); // what time alone decides comes before these bytes
    for (const char c : bytes) {
        if (c == '\n' || c == '\r') {
            lineEnded();
            continue;
        }
        if (m_read == Read::Waiting && !m_lineStart && !m_overlong)
            m_quietBeforeLine = m_quiet;
        if (!m_lineStart && !whiteSpace(c))
            m_lineStart = at;
        m_lineLast = at;
        if (m_overlong)
            continue;
        m_line += c;
        if (m_line.size() > kMaxReplyBytes) {
            // Too long to be any answer or any line we know of: nobody's, up
            // to its end. Where it could be the answer awaited, it is the
            // lock's reply gone wrong, which counts as none.
            if (m_read == Read::Waiting && lineMayAnswerAwaited())
                endRead(Read::GaveUp);
            m_overlong = true;
            m_line.clear();
            continue;
        }
        // Only bytes of a line that may be the answer keep the read waiting.
        if (m_read == Read::Waiting && lineMayAnswerAwaited())
            m_quiet = at + kQuiet;
    }
}

void ReplyRule::tick(Time now)
{
    // A line whose end has not come a second after its last byte is whole.
    if ((m_lineStart || m_overlong) && now - m_lineLast >= kQuiet)
        lineEnded();
    if (m_read != Read::Waiting)
        return;
    if (m_candidate) {
        if (now >= m_candidateUntil)
            deliver(*m_candidate);
    } else if ((now >= m_deadline || now >= m_quiet) && now >= sameQuestionOwedUntil()) {
        endRead(Read::GaveUp);
    }
}

void ReplyRule::lineCut()
{
    if (!m_lineStart)
        return; // nothing under way, or only white space
    m_overlong = true; // dropped to its end, as a line too long is
    m_line.clear();
    m_lineStart.reset();
}

std::optional<ReplyRule::Time> ReplyRule::settledAt(Time now)
{
    tick(now);
    forget(now);
    std::optional<Time> until;
    for (const Sent &s : m_sent) {
        if (timeForm(s.ask))
            until = std::max(until.value_or(s.at), s.at + kLate);
    }
    return until;
}

ReplyRule::Time ReplyRule::sameQuestionOwedUntil() const
{
    // The same question asked before and not yet answered: its answer, which
    // is this one's too, comes before this one's, up to kLate after it was
    // asked. A lock that woke slowly is still answering it.
    Time until{};
    if (m_read != Read::Waiting)
        return until;
    const auto awaited = std::find_if(m_sent.begin(), m_sent.end(), [&](const Sent &s) { return s.id == m_awaitedId; });
    if (awaited == m_sent.end() || !isQuery(awaited->ask))
        return until;
    for (auto it = m_sent.begin(); it != awaited; ++it) {
        if (mayStandFor(it->ask, awaited->ask))
            until = std::max(until, it->at + kLate);
    }
    return until;
}

ReplyRule::SentList::iterator ReplyRule::awaited()
{
    if (m_read != Read::Waiting)
        return m_sent.end();
    return std::find_if(m_sent.begin(), m_sent.end(), [&](const Sent &s) { return s.id == m_awaitedId; });
}

bool ReplyRule::lineMayAnswerAwaited()
{
    const auto it = awaited();
    return it != m_sent.end() && m_lineStart && *m_lineStart >= it->at;
}

void ReplyRule::forget(Time now)
{
    // What has not come by now will not come. The answer awaited is kept while
    // its read lasts, which is never longer than that.
    const quint64 keep = m_read == Read::Waiting ? m_awaitedId : 0;
    std::erase_if(m_sent, [&](const Sent &s) { return s.at + kLate < now && s.id != keep; });
}

void ReplyRule::lineEnded()
{
    const bool overlong = std::exchange(m_overlong, false);
    const std::optional<Time> start = std::exchange(m_lineStart, std::nullopt);
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (overlong || !start)
        return; // nobody's, or a blank line (the rest of a line end)
    take(line, *start, m_lineLast);
    // A line passed over gives back the time it took.
    if (m_read == Read::Waiting)
        m_quiet = m_quietBeforeLine;
}

bool ReplyRule::fits(const Sent &sent, const QByteArray &line, Time start) const
{
    if (start < sent.at)
        return false; // begun before the lock could have heard the command
    switch (sent.ask) {
    case Ask::Time:
    case Ask::ReadBack:
        return holdsTimeOfDay(line);
    case Ask::SerialNumber:
        return holdsSerialNumber(line);
    case Ask::Date:
        return !holdsTimeOfDay(line) && line.trimmed() != sent.timeLine.trimmed();
    case Ask::SetTime:
        return !holdsTimeOfDay(line);
    case Ask::LightSave:
        break;
    }
    return false;
}

bool ReplyRule::mayStandFor(Ask older, Ask awaited)
{
    switch (awaited) {
    case Ask::SetTime:
        return true; // discarded: any line will do
    case Ask::ReadBack:
        return false; // its own answer, never an older one
    case Ask::Time:
        return timeForm(older);
    case Ask::Date:
    case Ask::SerialNumber:
        return older == awaited;
    case Ask::LightSave:
        break;
    }
    return false;
}

void ReplyRule::take(const QByteArray &line, Time start, Time end)
{
    forget(start);
    const auto waitedFor = awaited();
    if (m_copyOf) {
        const QByteArray copyOf = *std::exchange(m_copyOf, std::nullopt);
        if (line == copyOf && start <= m_copyUntil) {
            // The copy of the line before; or, where the same question is
            // awaited again, maybe its answer in the same words: the same either way.
            const bool fitsAwaited = waitedFor != m_sent.end() && fits(*waitedFor, line, start);
            if (fitsAwaited && m_copyOfQuery && isQuery(waitedFor->ask) && mayStandFor(m_copyAsk, waitedFor->ask)) {
                deliver(line); // its own answer may still come
                return;
            }
            if (fitsAwaited && !m_candidate && mayWaitForSecondLine(waitedFor->ask))
                becomeCandidate(line, *waitedFor); // a copy, or the answer in the same words
            // A line of the lock's own may come twice too: only a time is surely none.
            if (!holdsTimeOfDay(line))
                mayBeOwnLine(start);
            return;
        }
    }
    // The commands this line can answer, oldest first; the lock answers in
    // order, so it answers the first of them or one after it.
    auto first = m_sent.end();
    bool oneQuestion = true; // every command it can answer asks what the first asks
    bool fitsAwaited = false;
    bool onlySameQuestion = true; // every other command it can answer asks what the awaited one asks
    for (auto it = m_sent.begin(); it != m_sent.end(); ++it) {
        if (!fits(*it, line, start))
            continue;
        if (first == m_sent.end())
            first = it;
        oneQuestion = oneQuestion && (it->ask == first->ask || (timeForm(it->ask) && timeForm(first->ask)));
        if (it == waitedFor)
            fitsAwaited = true;
        else if (waitedFor != m_sent.end())
            onlySameQuestion = onlySameQuestion && mayStandFor(it->ask, waitedFor->ask);
    }
    if (first == m_sent.end()) {
        if (waitedFor != m_sent.end() && waitedFor->ask == Ask::Date && holdsTimeOfDay(line)
            && start >= waitedFor->at) {
            // A time that answers no Time?: the date, in the time's form. It
            // answers Date?, and nothing tells it from a time: no date is shown.
            endRead(Read::GaveUp);
            removeUpTo(waitedFor);
            mayBeCopied(line, end, Ask::Date, true);
            return;
        }
        mayBeOwnLine(start); // answers nothing asked
        return;
    }
    mayBeCopied(line, end, first->ask, oneQuestion);
    const bool taken = fitsAwaited && onlySameQuestion;
    if (taken) {
        deliver(line);
    } else if (fitsAwaited && mayWaitForSecondLine(waitedFor->ask)) {
        becomeCandidate(line, *waitedFor);
    }
    if (holdsTimeOfDay(line)) {
        // Commands up to the first it can answer are done: answered, or
        // unheard. Only a time, which is never a line of the lock's own,
        // settles a time.
        removeUpTo(first);
    } else if (taken && first->ask == Ask::Date) {
        // Taken for the date: so it is for the dates asked before it. Being
        // no time, it settles nothing else.
        const auto past = std::next(first);
        m_sent.erase(std::remove_if(m_sent.begin(), past, [](const Sent &s) { return s.ask == Ask::Date; }), past);
    } else if (!taken) {
        mayBeOwnLine(start); // any other line not taken may be one of the lock's own
    }
    // Any other line settles nothing: it may be one of the lock's own (taken
    // for a serial number, or for the line after the set commands, which is
    // discarded unread), and the answers it could be may still come.
}

void ReplyRule::mayBeOwnLine(Time start)
{
    // A line of the lock's own, begun in this exchange, counts against its date.
    if (start >= m_exchangeBegan)
        m_ownLineInExchange = true;
}

void ReplyRule::mayBeCopied(const QByteArray &line, Time end, Ask ask, bool oneQuestion)
{
    m_copyOf = line;
    m_copyUntil = end + kQuiet;
    m_copyAsk = ask;
    m_copyOfQuery = oneQuestion;
}

bool ReplyRule::mayWaitForSecondLine(Ask awaited)
{
    // A lock answers these whenever it hears them.
    return awaited == Ask::SerialNumber || timeForm(awaited);
}

void ReplyRule::becomeCandidate(const QByteArray &line, const Sent &awaited)
{
    // The line answers an older command, come late, or the awaited one, the
    // older command unheard. A lock that heard the older one hears the awaited
    // one too, and answers it: a second line tells. Without one, by the latest
    // the answer can come, it was this.
    m_candidate = line;
    m_candidateUntil = awaited.at + kLate;
}

void ReplyRule::removeUpTo(SentList::iterator last)
{
    const auto end = std::next(last);
    const auto kept = std::remove_if(m_sent.begin(), end, [&](const Sent &s) {
        return s.id != m_awaitedId || m_read != Read::Waiting;
    });
    m_sent.erase(kept, end);
}

void ReplyRule::deliver(const QByteArray &line)
{
    const auto it = awaited();
    if (it == m_sent.end())
        return;
    if (it->ask == Ask::Date && m_ownLineInExchange) {
        // The lock has sent a line of its own in this exchange: nothing tells
        // the date from another such line.
        endRead(Read::GaveUp);
        return;
    }
    if (it->ask == Ask::Time)
        m_timeLine = line;
    m_answer = line;
    endRead(Read::Answered);
}

void ReplyRule::endRead(Read how)
{
    m_read = how;
    m_candidate.reset();
}
