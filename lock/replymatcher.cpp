#include "replymatcher.h"

#include "protocol.h"

#include <algorithm>

namespace {

bool isQuery(ReplyMatcher::Ask ask)
{
    using Ask = ReplyMatcher::Ask;
    return ask == Ask::Time || ask == Ask::Date || ask == Ask::SerialNumber;
}

} // namespace

// What a line can be, by its form: the table the rest follows.
bool ReplyMatcher::fits(const Sent &sent, const QByteArray &line, Time start)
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
        return true; // its form is the lock's own
    case Ask::SetTime:
        return !holdsTimeOfDay(line); // a time is never the lock's word on a setting
    case Ask::LightSave:
        break;
    }
    return false;
}

// Which answers give what the question awaited asks.
bool ReplyMatcher::mayStandFor(Ask older, Ask awaited)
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

ReplyMatcher::Time ReplyMatcher::candidateUntil(Time awaitedAt, const QByteArray &line, Time end) const
{
    // A time shows the lock awake. If it answers an older command, the lock
    // answers the awaited one within kQuiet behind it (a lock that woke
    // slowly), or within kSlow of it (a slow lock); unless it is answering
    // late, or the line is one that may be the lock's own, which shows nothing.
    if (!holdsTimeOfDay(line) || m_late)
        return awaitedAt + kLate;
    return std::min(awaitedAt + kLate, std::max(end + kQuiet, awaitedAt + kSlow));
}

ReplyMatcher::Time ReplyMatcher::rememberedUntil(const Sent &sent)
{
    // A command left unanswered is looked for as long as a lock could answer
    // it, even one that breaks the quick part of its contract; one a line was
    // taken for, only as long as the contract lets the lock send its own.
    return sent.taken ? sent.owedUntil : sent.at + kLate;
}

bool ReplyMatcher::awake(Time at) const
{
    // It answered with a time a moment ago: it hears what is sent now.
    return m_answeredAt && at - *m_answeredAt <= kLate;
}

ReplyMatcher::Time ReplyMatcher::owedUntil(Time sentAt) const
{
    // A lock that has just answered with a time is awake, and answers at once;
    // one that may be waking, or is answering late, may take up to kLate.
    return sentAt + (awake(sentAt) && !m_late ? Ms(kQuiet) : kLate);
}

void ReplyMatcher::beginExchange(Time at)
{
    tick(at);
    m_exchangeBegan = at;
    m_ownLineInExchange = false;
}

void ReplyMatcher::sent(Ask ask, Time at)
{
    tick(at);
    if (m_read == Read::Waiting)
        endRead(Read::GaveUp); // nobody waits for that answer any more: it is owed
    if (ask == Ask::LightSave)
        return; // answered with the Time= that follows it
    m_sent.push_back({ask, at, ++m_lastId, owedUntil(at), awake(at)});
    m_read = Read::Waiting;
    m_awaitedId = m_lastId;
    m_answer.clear();
    m_deadline = at + kReadDeadline;
    m_quiet = at + kQuiet;
    m_quietBeforeLine.reset();
}

ReplyMatcher::SentList::iterator ReplyMatcher::awaited()
{
    if (m_read != Read::Waiting)
        return m_sent.end();
    return std::find_if(m_sent.begin(), m_sent.end(), [&](const Sent &s) { return s.id == m_awaitedId; });
}

ReplyMatcher::SentList::const_iterator ReplyMatcher::awaited() const
{
    return const_cast<ReplyMatcher *>(this)->awaited();
}

void ReplyMatcher::byteOfLine(Time lineStart, Time at)
{
    // Only bytes of a line that may be the answer keep the read waiting.
    const auto it = awaited();
    if (it == m_sent.end() || lineStart < it->at)
        return;
    if (!m_quietBeforeLine)
        m_quietBeforeLine = m_quiet;
    m_quiet = std::max(m_quiet, at + kQuiet);
}

void ReplyMatcher::overlongLine(Time lineStart)
{
    // Where it could be the answer awaited, it is the lock's reply gone wrong,
    // which counts as none.
    const auto it = awaited();
    m_quietBeforeLine.reset();
    if (it != m_sent.end() && lineStart >= it->at)
        endRead(Read::GaveUp);
}

void ReplyMatcher::line(const QByteArray &text, Time start, Time end)
{
    const std::optional<Time> quietBefore = std::exchange(m_quietBeforeLine, std::nullopt);
    take(text, start, end);
    // A line passed over gives back the time it took.
    if (m_read == Read::Waiting && quietBefore)
        m_quiet = *quietBefore;
}

ReplyMatcher::Time ReplyMatcher::sameQuestionOwedUntil() const
{
    // The same question asked before and not yet answered: its answer, which
    // is this one's too, comes before this one's. A lock that woke slowly is
    // still answering it.
    Time until{};
    const auto it = awaited();
    if (it == m_sent.end() || !isQuery(it->ask))
        return until;
    for (auto older = m_sent.begin(); older != it; ++older) {
        if (mayStandFor(older->ask, it->ask))
            until = std::max(until, older->owedUntil);
    }
    return until;
}

ReplyMatcher::Time ReplyMatcher::giveUpAt() const
{
    const auto it = awaited();
    Time at = std::min(m_deadline, m_quiet);
    if (it != m_sent.end() && m_late)
        at = std::max(at, it->owedUntil); // a lock answering late is given its time
    return std::max(at, sameQuestionOwedUntil());
}

ReplyMatcher::Time ReplyMatcher::wakeAt() const
{
    if (m_date)
        return m_dateUntil;
    if (m_candidate)
        return m_candidateUntil;
    return giveUpAt();
}

void ReplyMatcher::tick(Time now)
{
    forget(now);
    if (m_copyOf && now > m_copyUntil && holdsTimeOfDay(*m_copyOf))
        m_sendsCopies = false; // a time went a quiet second with no copy

    if (m_read != Read::Waiting)
        return;
    if (m_date) {
        if (now >= m_dateUntil) {
            m_answerIsOwn = m_dateIsOwn;
            answered(*m_date, m_dateEnd);
        }
    } else if (m_candidate) {
        if (now >= m_candidateUntil) {
            m_answerIsOwn = false; // it may answer an older command
            deliver(*m_candidate, m_candidateEnd);
        }
    } else if (now >= giveUpAt()) {
        // Waited its full time for a lock answering late, and nothing came:
        // the lock is silent now, not late.
        const auto it = awaited();
        if (m_late && it != m_sent.end() && now >= it->at + kLate)
            m_late = false;
        endRead(Read::GaveUp);
    }
}

std::optional<ReplyMatcher::Time> ReplyMatcher::settledAt() const
{
    // A date may be of the time's form too. A Date? whose answer is not known
    // is waited out to the end, since a read-back within kLate of it would not
    // be told from a late date (a line after the set commands may be one of
    // the lock's own, and tells nothing for sure).
    std::optional<Time> until;
    for (const Sent &s : m_sent) {
        const Time owed = s.ask == Ask::Date ? rememberedUntil(s) : s.owedUntil;
        if (timeForm(s.ask) || s.ask == Ask::Date)
            until = std::max(until.value_or(owed), owed);
    }
    return until;
}

void ReplyMatcher::forget(Time now)
{
    // What has not come by now will not come. The answer awaited is kept while
    // its read lasts.
    const quint64 keep = m_read == Read::Waiting ? m_awaitedId : 0;
    std::erase_if(m_sent, [&](const Sent &s) { return rememberedUntil(s) < now && s.id != keep; });
}

bool ReplyMatcher::takeCopy(const QByteArray &line, Time start)
{
    if (!m_copyOf)
        return false;
    const QByteArray copyOf = *std::exchange(m_copyOf, std::nullopt);
    if (line != copyOf || start > m_copyUntil) {
        // A time, which is surely an answer, and no copy right after it: the
        // lock sends none.
        if (holdsTimeOfDay(copyOf))
            m_sendsCopies = false;
        return false;
    }
    if (!m_sendsCopies)
        return false; // the next answer, in the same words
    if (m_date)
        return true; // the copy of the date held
    // The copy of the line before; or, where the same question is awaited
    // again, maybe its answer in the same words: the same either way.
    const auto it = awaited();
    const bool fitsAwaited = it != m_sent.end() && fits(*it, line, start);
    if (fitsAwaited && m_copyOfOneQuestion && isQuery(it->ask) && mayStandFor(m_copyAsk, it->ask)) {
        m_answerIsOwn = false;
        deliver(line, start); // its own answer may still come
        return true;
    }
    if (fitsAwaited && !m_candidate && mayWaitForSecondLine(it->ask)) {
        m_candidate = line; // a copy, or the answer in the same words
        m_candidateEnd = start;
        m_candidateUntil = candidateUntil(it->at, line, start);
    }
    // A line of the lock's own may come twice too: only a time is surely none.
    if (!holdsTimeOfDay(line))
        ownLine(start);
    return true;
}

void ReplyMatcher::take(const QByteArray &line, Time start, Time end)
{
    forget(start);
    if (takeCopy(line, start))
        return;
    if (m_date) {
        // Another line in the date's read: the lock's own, or the date; which
        // is which nothing tells.
        m_date.reset();
        endRead(Read::GaveUp);
    }
    const auto waitedFor = awaited();
    // The commands this line can answer, oldest first; the lock answers in
    // order, so it answers the first of them or one after it.
    auto first = m_sent.end();
    bool oneQuestion = true;      // every command it can answer asks what the first asks
    bool fitsAwaited = false;
    bool onlySameQuestion = true; // every other command it can answer asks what the awaited one asks
    bool lateForOlder = false;    // it would be a late answer to an older command it can answer
    for (auto it = m_sent.begin(); it != m_sent.end(); ++it) {
        const bool answerable = fits(*it, line, start);
        // An awake lock answers a question it always answers before any later
        // command: nothing after it can be this line's.
        const bool last = it->heard && !it->taken && alwaysAnswered(it->ask);
        if (!answerable) {
            if (last)
                break;
            continue;
        }
        if (first == m_sent.end())
            first = it;
        oneQuestion = oneQuestion && (it->ask == first->ask || (timeForm(it->ask) && timeForm(first->ask)));
        if (it == waitedFor)
            fitsAwaited = true;
        else if (waitedFor != m_sent.end())
            onlySameQuestion = onlySameQuestion && mayStandFor(it->ask, waitedFor->ask);
        if (it != waitedFor && (it->readOver || start - it->at > kQuiet))
            lateForOlder = true;
        if (last)
            break;
    }
    const bool timeLine = holdsTimeOfDay(line);
    if (timeLine)
        m_answeredAt = end; // only an answer is of the time's form
    if (first == m_sent.end()) {
        if (timeLine)
            m_late = true; // the answer to a command forgotten: the lock is late
        else
            ownLine(start); // answers nothing asked
        return;
    }
    // A late answer to an older command, and no answer to the question
    // awaited (a date of the time's form tells nothing): the lock answers late.
    if (lateForOlder && (!fitsAwaited || (timeLine && waitedFor->ask == Ask::Date)))
        m_late = true;
    m_copyOf = line;
    m_copyUntil = end + kQuiet;
    m_copyAsk = first->ask;
    m_copyOfOneQuestion = oneQuestion;
    const bool taken = fitsAwaited && onlySameQuestion;
    const Ask awaitedAsk = waitedFor != m_sent.end() ? waitedFor->ask : Ask::LightSave; // LightSave: none
    const Time awaitedAt = waitedFor != m_sent.end() ? waitedFor->at : Time{};
    const bool firstIsAwaited = first == waitedFor;
    if (timeLine) {
        // Commands up to the first it can answer are done: answered, or
        // unheard. Only a time, which is never a line of the lock's own,
        // settles anything.
        removeUpTo(first);
    } else if (taken && awaitedAsk == Ask::SetTime) {
        // The lock's word on the set commands: in order, no date asked before
        // them comes after it.
        std::erase_if(m_sent, [&](const Sent &s) { return s.ask == Ask::Date && s.id < m_awaitedId; });
    } else if (!taken) {
        ownLine(start); // any other line not taken may be one of the lock's own
    }
    // Any other line settles nothing: it may be one of the lock's own (taken
    // for a serial number, a date, or the line after the set commands), and
    // the answers it could be may still come.
    if (taken) {
        // Where no older command can have it, the awaited command's own
        // answer: once taken, it is owed nothing more.
        m_answerIsOwn = firstIsAwaited;
        deliver(line, end);
    } else if (fitsAwaited && mayWaitForSecondLine(awaitedAsk)) {
        // It answers an older command, come late, or the awaited one, the
        // older command unheard. A lock that heard the older one hears the
        // awaited one too, and answers it: a second line tells. Without one,
        // by the latest the answer can come, it was this.
        m_candidate = line;
        m_candidateEnd = end;
        m_candidateUntil = candidateUntil(awaitedAt, line, end);
    }
}

void ReplyMatcher::ownLine(Time start)
{
    // A line of the lock's own, begun in this exchange, counts against its date.
    if (start >= m_exchangeBegan)
        m_ownLineInExchange = true;
}

void ReplyMatcher::deliver(const QByteArray &line, Time end)
{
    const auto it = awaited();
    if (it == m_sent.end())
        return;
    if (it->ask == Ask::Date) {
        // A date of the time's form is not told from a time; nor, after a line
        // of the lock's own in this exchange, is a date from another such line.
        if (holdsTimeOfDay(line)) {
            // Surely the date (a line of the lock's own is never of the
            // time's form), and not shown: answered all the same.
            std::erase_if(m_sent, [&](const Sent &s) { return s.ask == Ask::Date && s.id <= m_awaitedId; });
            return endRead(Read::GaveUp);
        }
        if (m_ownLineInExchange)
            return endRead(Read::GaveUp);
        // Held a quiet second: a line of the lock's own and the date may both
        // still come, in either order.
        m_candidate.reset();
        m_date = line;
        m_dateIsOwn = m_answerIsOwn;
        m_dateEnd = end;
        m_dateUntil = end + kQuiet;
        return;
    }
    // Its own answer, come at once: the lock is no longer late; a time come
    // later is the lock answering late. (A line that may answer a like
    // question asked before tells neither.)
    if (m_answerIsOwn && end - it->at <= kQuiet)
        m_late = false;
    else if (holdsTimeOfDay(line) && end - it->at > kQuiet)
        m_late = true;
    answered(line, end);
}

void ReplyMatcher::answered(const QByteArray &line, Time end)
{
    // Its own answer, where no older command can have it, ends it; but a
    // date may have been a line of the lock's own, and the answer to a like
    // question asked before may have been this, and its own still to come:
    // those are looked for as long as the contract lets the lock send them.
    const auto it = awaited();
    if (it != m_sent.end()) {
        if (std::exchange(m_answerIsOwn, false) && it->ask != Ask::Date)
            m_sent.erase(it);
        else
            it->taken = true;
    }
    m_answer = line;
    m_answerEnd = end;
    endRead(Read::Answered);
}

void ReplyMatcher::endRead(Read how)
{
    if (how == Read::GaveUp) {
        const auto it = awaited();
        if (it != m_sent.end())
            it->readOver = true;
    }
    m_read = how;
    m_candidate.reset();
    m_date.reset();
}

void ReplyMatcher::removeUpTo(SentList::iterator last)
{
    const auto end = std::next(last);
    const auto kept = std::remove_if(m_sent.begin(), end, [&](const Sent &s) {
        return s.id != m_awaitedId || m_read != Read::Waiting;
    });
    m_sent.erase(kept, end);
}
