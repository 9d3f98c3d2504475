#pragma once
// Which line from the lock answers which command. No port and no clock of its
// own: it is told what was sent and when, and each line with the times it came
// (LineReader); it says when a read has its answer or has given up, and when it
// must next be told the time.
//
// The lock it is built for:
//  - answers the commands in the order they were sent, each with one line at
//    most, within kLate of the command (a lock that wakes slowly answers its
//    first command seconds late, and the rest within kQuiet behind it), or
//    is slow, answering every command up to kSlow late; once it has answered
//    with a time, it hears every command sent in the kLate after, and answers
//    each within kQuiet, unless it has been seen answering late;
//  - may not hear a command at all: asleep, it hears nothing until its button
//    is pressed, and once it has heard a command it hears every later one. A
//    command it hears it answers, except Date? and the two set commands, which
//    it may leave unanswered;
//  - either sends every answer twice, the copy right after it (within kQuiet,
//    before any other line), or none;
//  - may send lines of its own at any time (events, a greeting as it wakes,
//    noise as the cable goes in), never of the time's form.
// The forms tell this much: the answer to Time? holds HH:MM:SS from its sixth
// character, the answer to SerNo? a word of digits; the date's form is the
// lock's own, and may be the time's.
//
// What it then guarantees. Each names where tests/lock/tst_locksession.cpp
// breaks when it does not hold: everyLockBehaviour (tens of thousands of locks
// drawn within this contract, judged from the virtual lock's own record), a
// row of locksAsTheyWereSeen, or whatEachActionCosts.
//  - Safety: a line is given as a question's answer only when, whatever such a
//    lock did, it answers that question or the same question asked before it
//    (both give the lock's own time, date or serial number); a clock setting's
//    read-back only when it answers that Time? and nothing older
//    [everyLockBehaviour]. Where nothing in the lock's promises tells them
//    apart, these are taken as the answer: a line of the lock's own that holds
//    a word of digits, come where a serial number is awaited; and a line of
//    the lock's own come alone in a date's read, where the lock leaves Date?
//    unanswered, answers it only after its read, or gives its date in the
//    time's form; and the rest of a line of the lock's own that was under way
//    as the port opened.
//  - A date is shown only when it is the one line of its read, a quiet second
//    after it included, with no line of the lock's own earlier in the exchange,
//    and not of the time's form ["answers 0.3 s late, an event every 0.5 s"].
//  - Liveness: a question the lock answers at once gets its answer shown
//    [everyLockBehaviour], but for a date (above), and a date or a serial
//    number of the forms of a late answer to the other (a date with a word of
//    digits within kLate of a SerNo? whose read gave up).
//  - Asked again after a command it slept through or answered late, a lock that
//    then answers gets its answer shown: the answer to either of two like
//    questions is taken for the later one, and a read waits while the earlier
//    one may still be answered ["asleep at the first press, ..."].
//  - A lock seen answering after a read gave up is waited for, up to kLate
//    after each command, until it answers one at once, or a read waits its
//    full time in silence ["every answer 1.1 s late, ..."].
//  - What it costs: a clock setting waits, before it sends anything, until
//    settledAt(): until no line of the time's form can still come for a
//    command before it. A lock that answers at once costs its exchanges, the
//    date's quiet second and the wait for the computer's second, whatever was
//    pressed before [whatEachActionCosts].
// The waits use the latest an answer can come by this contract. Which line can
// answer what is decided against every command left unanswered in the last
// kLate, so that a lock that breaks the quick part of its contract costs, where
// it can, a missed answer rather than a wrong one ["a date of the time's form
// 1.5 s late, ..."]. Where a line can answer the question awaited or an earlier
// one of another kind, the read waits for a second line, as long as the lock
// may take to answer the awaited one behind the earlier.

#include <QByteArray>

#include <chrono>
#include <deque>
#include <optional>

class ReplyMatcher
{
public:
    using Time = std::chrono::steady_clock::time_point;
    using Ms = std::chrono::milliseconds;

    // A read ends when a second passes without a byte of a line that could be
    // its answer...
    static constexpr Ms kQuiet{1000};
    // ...and, whatever arrives, after this (unless the lock is answering late).
    static constexpr Ms kReadDeadline{3000};
    // The latest a lock answers (a lock that woke slowly was seen to answer
    // 4.15 s after the command).
    static constexpr Ms kLate{6000};
    // The latest a slow lock answers every command (one was seen answering
    // each 1.1 s late); later than this, only a lock waking answers.
    static constexpr Ms kSlow{1500};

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
    // A whole line, from its first byte that is not white space to its last.
    void line(const QByteArray &text, Time start, Time end);
    // A byte of a line under way, begun at lineStart.
    void byteOfLine(Time lineStart, Time at);
    // A line begun at lineStart has grown too long to be any answer.
    void overlongLine(Time lineStart);
    // Time has passed: a read may be over.
    void tick(Time now);

    enum class Read { None, Waiting, Answered, GaveUp };
    Read read() const { return m_read; }
    // While Waiting: when tick() must be called, unless a line comes first.
    Time wakeAt() const;
    // Once Answered: the line, as the lock sent it, without its line end.
    QByteArray answer() const { return m_answer; }
    // Once Answered: when that line's last byte came.
    Time answerEnd() const { return m_answerEnd; }

    // Until when a line of the time's form may still come for a command sent
    // before; nullopt: none can. Told the time with tick() first.
    std::optional<Time> settledAt() const;

private:
    struct Sent {
        Ask ask;
        Time at;
        quint64 id;
        Time owedUntil;        // the latest its answer can come (it is remembered till kLate after)
        bool heard = false;    // sent while the lock was awake: it hears it
        bool readOver = false; // its read gave up
        bool taken = false;    // a line was taken for it
    };
    using SentList = std::deque<Sent>;

    // Whether a line begun at 'start' can be the answer to 'sent'.
    static bool fits(const Sent &sent, const QByteArray &line, Time start);
    // Whether the answer to the older command may be shown for the one awaited.
    static bool mayStandFor(Ask older, Ask awaited);
    static bool timeForm(Ask ask) { return ask == Ask::Time || ask == Ask::ReadBack; }
    // Whether the lock answers it whenever it hears it.
    static bool alwaysAnswered(Ask ask) { return ask == Ask::SerialNumber || timeForm(ask); }
    // Whether a line that answers it or an older command of another kind is
    // taken when no second line comes: for a question the lock always answers,
    // but never for a read-back, which is judged by its own answer alone.
    static bool mayWaitForSecondLine(Ask ask) { return ask == Ask::SerialNumber || ask == Ask::Time; }

    SentList::iterator awaited();
    SentList::const_iterator awaited() const;
    Time sameQuestionOwedUntil() const;
    Time giveUpAt() const;
    void forget(Time now);
    void take(const QByteArray &line, Time start, Time end);
    bool takeCopy(const QByteArray &line, Time start);
    void ownLine(Time start);
    void deliver(const QByteArray &line, Time end);
    void answered(const QByteArray &line, Time end);
    void endRead(Read how);
    void removeUpTo(SentList::iterator last); // and all before it, but the one awaited

    SentList m_sent; // commands whose answer may still come, oldest first
    quint64 m_lastId = 0;
    Time m_exchangeBegan{};
    bool m_ownLineInExchange = false;

    // The line taken last for a command: the next line, if the same and begun
    // by m_copyUntil, is its copy.
    std::optional<QByteArray> m_copyOf;
    // Until a time has come without its copy, the lock may send copies.
    bool m_sendsCopies = true;
    Time m_copyUntil{};
    Ask m_copyAsk = Ask::Time;
    bool m_copyOfOneQuestion = false; // every command it could answer asks alike

    // The last time the lock answered with a time (a line that is surely an
    // answer); and whether it has been seen answering late, and not at once
    // since.
    std::optional<Time> m_answeredAt;
    bool m_late = false;
    Time owedUntil(Time sentAt) const;
    bool awake(Time at) const;
    static Time rememberedUntil(const Sent &sent);
    // Until when a line that may answer the awaited command or an older one
    // waits for a second line.
    Time candidateUntil(Time awaitedAt, const QByteArray &line, Time end) const;

    // The read.
    Read m_read = Read::None;
    quint64 m_awaitedId = 0;
    Time m_deadline{};
    Time m_quiet{};
    std::optional<Time> m_quietBeforeLine; // while a line that may be the answer comes
    QByteArray m_answer;
    Time m_answerEnd{};
    // A date: held a quiet second, and given up if another line comes meanwhile.
    std::optional<QByteArray> m_date;
    bool m_dateIsOwn = false;
    // The line being given is the awaited command's own answer, which no
    // older command can have.
    bool m_answerIsOwn = false;
    Time m_dateEnd{};
    Time m_dateUntil{};
    // A line that answers the question awaited or an older one of another kind:
    // it is the answer unless another comes by m_candidateUntil.
    std::optional<QByteArray> m_candidate;
    Time m_candidateEnd{};
    Time m_candidateUntil{};
};
