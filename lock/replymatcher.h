#pragma once
// Which line from the lock answers which command. No port and no clock of its
// own: it is told what was sent and when, and each line with the times it came
// (LineReader); it says when a read has its answer or has given up, and when it
// must next be told the time.
//
// It does not guess. It keeps every history of the lock's moves that fits what
// has come so far (which command each line answered, or that it was a copy or a
// line of the lock's own), and gives a line as a question's answer only where
// all of them agree.
//
// The lock's contract, as the moves it makes. Each move is made in one place
// in replymatcher.cpp, named in brackets.
//
//   move                        | when it may make it
//   ----------------------------+------------------------------------------------
//   hear a command              | awake: always. A command sent kSleep or more
//                               | after the one before may find it asleep again
//                               | [sent]
//   sleep through it            | asleep (as at the start): until its button is
//                               | pressed, which nothing on the line shows [sent]
//   answer a command            | in the order sent, one line each. The answer's
//                               | first byte comes after the command went, and by
//                               | kQuiet after the command or after the end of the
//                               | answer before it, whichever is later; a slow
//                               | lock answers each later than kQuiet after its
//                               | command and by kSlow after that same instant;
//                               | the first command heard after sleeping may be
//                               | answered up to kLate after it [answer]
//   leave it unanswered         | Date? and Time= only; Time?, SerNo? are always
//                               | answered when heard [leaveUnanswered]
//   send a copy                 | a lock sends every answer twice or none: the
//                               | copy is the next line, begun by kQuiet after its
//                               | answer's end; "behind the answer before" above
//                               | counts from the copy's end [copy]
//   send a line of its own      | at any time (events, a greeting, noise as the
//                               | cable goes in), never of the time's form nor a
//                               | calendar date [ownLine]
//
// A lock is prompt or slow for as long as the port is open. The forms: the
// answer to Time? holds HH:MM:SS from its sixth character; to SerNo? a word of
// digits; to Time= (the lock's word on the set commands) anything but the
// time's form; the date's form is the lock's own and may be any of these. A
// calendar date is yyyy-MM-dd or yy-MM-dd from the sixth character.
//
// What it then guarantees (tests/lock/tst_locksession.cpp holds each):
//  - Safety: a line is given as a question's answer only when in every history
//    it answers that question or the same question asked earlier in the same
//    read; a setting's wake check and read-back only their own answer. Where
//    the forms cannot tell, and every history that gives no answer has the line
//    as one of the lock's own, the line is given all the same:
//        the question  | the line of the lock's own taken for its answer
//        --------------+-----------------------------------------------------
//        SerNo?        | one with a word of digits, where the lock left SerNo?
//                      | unheard or its answer is yet to come
//        Date?         | one that is not a calendar date, where the lock left
//                      | Date? unanswered or unheard
//    and the rest of a line of the lock's own that was under way as the port
//    opened is taken for what it looks like.
//  - Liveness: a question the lock answers at once gets its answer, but in the
//    cases of that table; a read waits while a history that has the lock awake
//    may still answer it, or may still answer the same question asked before.
//  - When no history fits (a lock that breaks its contract), the read under
//    way gives up and the matcher starts again from what comes next, as for a
//    lock just connected; a clock setting then waits kLate before it sends.
//  - It keeps only what can still change: a command settled in every history
//    is forgotten, and histories left alike are one.

#include <QByteArray>

#include <chrono>
#include <optional>
#include <vector>

class ReplyMatcher
{
public:
    using Time = std::chrono::steady_clock::time_point;
    using Ms = std::chrono::milliseconds;

    // A prompt lock answers within this (and sends its copy within it); a read
    // that waits for nothing the lock owes ends a second after its command, or
    // after the last byte of a line that may be its answer...
    static constexpr Ms kQuiet{1000};
    // ...and, whatever arrives, after this.
    static constexpr Ms kReadDeadline{3000};
    // A slow lock answers within this (one was seen at 1.1 s).
    static constexpr Ms kSlow{1500};
    // The first answer after the lock wakes (one was seen 4.15 s late).
    static constexpr Ms kLate{6000};
    // A lock left this long without a command may have fallen asleep.
    static constexpr Ms kSleep{10000};

    enum class Ask {
        Time,         // Time?, as a query
        Date,         // Date?
        SerialNumber, // SerNo?
        SetTime,      // Time=...: the lock's word on both set commands
        WakeCheck,    // Time?, before a setting: is the lock awake?
        ReadBack,     // Time?, a setting's read-back
    };

    ReplyMatcher();

    // A command with an answer of its own handed to the line; it is awaited
    // from here on (see read()).
    void sent(Ask ask, Time at);
    // A whole line, from its first byte that is not white space to its last.
    void line(const QByteArray &text, Time start, Time end);
    // A byte of a line under way, begun at lineStart.
    void byteOfLine(Time lineStart, Time at);
    // A line begun at lineStart has grown too long to be any answer.
    void overlongLine(Time lineStart);
    // Time has passed.
    void tick(Time now);

    enum class Read { None, Waiting, Answered, GaveUp };
    Read read() const { return m_read; }
    // While Waiting: when tick() must be called, unless a line comes first.
    Time wakeAt() const;
    // Once Answered: the line, as the lock sent it, without its line end.
    QByteArray answer() const { return m_answer; }
    // Once Answered: when that line's first and last bytes came.
    Time answerStart() const { return m_answerStart; }
    Time answerEnd() const { return m_answerEnd; }
    // Once Answered: when the earliest command it may answer was sent (the
    // same question asked before, or the one awaited).
    Time answerAskedAt() const { return m_answerAskedAt; }
    // How many times no history fitted what came (the lock broke its contract).
    int breaches() const { return m_breaches; }

    // Until when an answer may still come for a command sent before; nullopt:
    // none can. A clock setting waits for it, so that its read-back is told
    // from an older answer.
    std::optional<Time> settledAt() const;
    // Until when the lock hears whatever is sent, in every history; nullopt:
    // it may be asleep now.
    std::optional<Time> awakeUntil() const;

    // How many histories are kept (for the benchmark).
    std::size_t histories() const { return m_histories.size(); }

private:
    // What a line is, by its form, worked out once as it comes.
    struct Line {
        quint64 id = 0;
        QByteArray text;
        Time start{};
        Time end{};
        bool timeOfDay = false;
        bool calendarDate = false;
        bool serialNumber = false;
        bool garbled = false; // too long to be read: may have been anything
    };
    struct Command {
        quint64 id = 0;
        Ask ask = Ask::Time;
        Time at{};
    };
    // A command's fate in one history.
    enum class Fate : quint8 { Unheard, Owed, Unanswered, Answered };
    struct Role {
        Fate fate = Fate::Owed;
        bool firstAfterSleep = false; // answered by kLate
        quint64 line = 0;             // Answered: the line's id
        bool operator==(const Role &) const = default;
    };
    enum class Copies : quint8 { Unknown, Sent, None };
    struct History {
        bool slow = false;
        bool awake = false;
        Copies copies = Copies::Unknown;
        std::optional<quint64> copyOf; // the answer whose copy comes next...
        Time copyBy{};                 // ...begun by this
        Time answerEnded{};            // the end of the last answer or its copy
        std::vector<Role> roles;       // one for each command kept, in order
        bool operator==(const History &) const = default;
    };

    // The moves (see the table above).
    void hear(History &h, bool firstAfterSleep) const;
    void sleepThrough(History &h) const;
    void answer(History h, std::size_t command, const Line &line, std::vector<History> &into) const;
    static void leaveUnanswered(History &h, std::size_t command);
    static bool copy(History &h, const Line &line, const Line &original);
    static bool ownLine(const Line &line);

    static bool fits(Ask ask, const Line &line);
    static bool mayBeUnanswered(Ask ask) { return ask == Ask::Date || ask == Ask::SetTime; }
    static bool sameQuestion(Ask earlier, Ask awaited);
    // The latest an Owed command's answer may begin in h, and the earliest.
    Time latestStart(const History &h, std::size_t command) const;
    // The latest an answer may begin, the answer before it having ended at 'behind'.
    Time dueBy(const History &h, std::size_t command, Time behind) const;
    Time earliestStart(const History &h, std::size_t command) const;
    const Line &lineById(quint64 id) const;
    // The command the read under way awaits; end() when none is kept.
    std::vector<Command>::const_iterator awaitedCommand() const;

    void take(Line line);
    void expire(Time now);
    void broken(Time at);
    void settle(Time now);
    void decide(Time now);
    void endRead(Read how, const Line *answer = nullptr);
    void startAfresh();
    // While Waiting: when the read gives up if nothing decides it first.
    Time patience() const;

    std::vector<Command> m_commands; // kept while some history may still need them
    std::vector<Line> m_lines;       // lines some history names
    std::vector<History> m_histories;
    quint64 m_lastId = 0;
    Time m_lastSent{};
    bool m_anySent = false;
    std::optional<Time> m_brokenAt; // no history fitted: the contract was broken
    std::optional<Time> m_lineUnderWay; // its first byte
    Time m_now{};                       // the latest time told

    // The read.
    Read m_read = Read::None;
    quint64 m_awaited = 0;
    Time m_lastCandidateByte{}; // of a line that may be its answer
    QByteArray m_answer;
    Time m_answerStart{};
    Time m_answerAskedAt{};
    Time m_answerEnd{};
    int m_breaches = 0;
};
