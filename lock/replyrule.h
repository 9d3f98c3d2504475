#pragma once
// Which line from the lock answers which command: the rule alone, with no port
// and no clock of its own. It is told what was sent and when, and given the
// bytes that came with the time they came; it says when a read has its answer
// or has given up, when it must next be asked (tick()), and what may still come.
//
// The lock it is built for:
//  - answers the commands in the order they were sent, each with one line at
//    most, within kLate of the command (a lock that wakes slowly answers its
//    first command seconds late, and the rest behind it);
//  - may not hear a command at all: asleep, it hears nothing until its button
//    is pressed, and once it has heard a command it hears every later one. A
//    command it hears it answers, except Date? and the two set commands, which
//    a lock may leave unanswered;
//  - may send each answer twice, the copy right after it (within kQuiet);
//  - may send lines of its own at any time (events, a greeting as it wakes,
//    noise as the cable goes in), never of the time's form;
//  - ends its lines with CR LF, LF, CR or LF CR.
// The forms tell this much: the answer to Time? holds HH:MM:SS from its sixth
// character, the answer to SerNo? a word of digits; the date is neither of the
// time's form nor the time line just read.
//
// What it then guarantees:
//  - a line is given as a question's answer only when, whatever such a lock
//    did, it answers that question or the same question asked before it (both
//    give the lock's own time, date or serial number). Where nothing in the
//    lock's promises tells them apart, a line of the lock's own that comes
//    where a serial number or a date is awaited and fits its form is taken for
//    it: a date only when no other line that could be the lock's own came in
//    that exchange;
//  - a clock setting's read-back answers that Time? and nothing older: before a
//    setting sends anything, settledAt() says how long a time may still come
//    for an earlier command, and the setting waits for that;
//  - asked again after a command it slept through or answered late, a lock that
//    then answers gets its answer shown: the answer to either of two like
//    questions is taken for the later one, and a read waits while the earlier
//    one may still be answered;
//  - nothing is held against the lock for longer than kLate: after that, a
//    command it slept through or answered late is forgotten, and a line of its
//    own counts only in its exchange.
// Where a line can answer the question awaited or an earlier one of another
// kind, the read waits for a second line, up to kLate after its question (a
// lock that heard the earlier question hears this one too, and answers it).

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <deque>
#include <optional>

class ReplyRule
{
public:
    using Time = std::chrono::steady_clock::time_point;
    using Ms = std::chrono::milliseconds;

    // A read ends when a second passes without a byte of a line that could be
    // its answer...
    static constexpr Ms kQuiet{1000};
    // ...and, whatever arrives, after this. The lock's longest reply is a few
    // dozen bytes; what is still coming then is a lock dripping or babbling.
    static constexpr Ms kReadDeadline{3000};
    // The latest a lock answers (a lock that woke slowly was seen to answer
    // 4.15 s after the command).
    static constexpr Ms kLate{6000};

    enum class Ask {
        Time,         // Time?, as a query
        Date,         // Date?
        SerialNumber, // SerNo?
        LightSave,    // LightSaveFunc=: no line of its own
        SetTime,      // Time=...: one line for both set commands, discarded
        ReadBack,     // Time?, a clock setting's read-back
    };

    // A new exchange begins: a line of the lock's own begun from here on counts
    // against its date.
    void beginExchange(Time at);
    // A command handed to the line. One with an answer of its own (all but
    // LightSave) is awaited from here on: see read().
    void sent(Ask ask, Time at);
    void received(QByteArrayView bytes, Time at);
    // Time has passed: a line silent for kQuiet is whole, a read may be over.
    void tick(Time now);
    // Bytes were dropped unread here: a line under way is nobody's, up to its end.
    void lineCut();

    enum class Read { None, Waiting, Answered, GaveUp };
    Read read() const { return m_read; }
    // While Waiting: when tick() must be called, unless bytes come first.
    Time wakeAt() const;
    // Once Answered: the line, as the lock sent it, without its line end.
    QByteArray answer() const { return m_answer; }

    // Until when a line of the time's form may still come for a command sent
    // before; nullopt: none can.
    std::optional<Time> settledAt(Time now);

private:
    struct Sent {
        Ask ask;
        Time at;
        QByteArray timeLine; // Date: the time line taken just before it
        quint64 id;
    };
    using SentList = std::deque<Sent>;
    bool fits(const Sent &sent, const QByteArray &line, Time start) const;
    // Whether an answer to the older question may be taken for the one awaited.
    static bool mayStandFor(Ask older, Ask awaited);
    static bool timeForm(Ask ask) { return ask == Ask::Time || ask == Ask::ReadBack; }
    static bool mayWaitForSecondLine(Ask awaited);
    void mayBeOwnLine(Time start);
    // The line taken for a command whose first is 'ask': the next line, if the
    // same, is its copy (oneQuestion: every command it could answer asks alike).
    void mayBeCopied(const QByteArray &line, Time end, Ask ask, bool oneQuestion);
    void becomeCandidate(const QByteArray &line, const Sent &awaited);
    SentList::iterator awaited();
    Time sameQuestionOwedUntil() const; // see the .cpp; the epoch when none
    bool lineMayAnswerAwaited();
    void forget(Time now);
    void lineEnded();
    void take(const QByteArray &line, Time start, Time end);
    void deliver(const QByteArray &line);
    void endRead(Read how);
    void removeUpTo(SentList::iterator last); // and all before it

    SentList m_sent; // commands whose answer may still come, oldest first
    quint64 m_lastId = 0;
    Time m_exchangeBegan{};
    bool m_ownLineInExchange = false;
    QByteArray m_timeLine; // the time taken for Time? in this exchange

    // The line coming.
    QByteArray m_line;
    bool m_overlong = false;
    std::optional<Time> m_lineStart; // its first byte that is not white space
    Time m_lineLast{};               // its last byte

    // The line taken last for a command: the next line, if the same and
    // begun by m_copyUntil, is its copy.
    std::optional<QByteArray> m_copyOf;
    Time m_copyUntil{};
    bool m_copyOfQuery = false; // it can answer only what one query asks
    Ask m_copyAsk = Ask::Time;

    // The read.
    Read m_read = Read::None;
    quint64 m_awaitedId = 0;
    Time m_deadline{};
    Time m_quiet{};
    Time m_quietBeforeLine{};
    QByteArray m_answer;
    // A line that answers the question awaited or an older one of another kind:
    // it is the answer unless another comes by the latest the awaited answer can.
    std::optional<QByteArray> m_candidate;
    Time m_candidateUntil{};
};
