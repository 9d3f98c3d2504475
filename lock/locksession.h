#pragma once
// The whole life of a request to the lock, with no port, no clock reads and no
// sleeps: it is given requests, the bytes that came with the time they came, and
// the time (the steady clock and the computer's clock both given from outside);
// it says what to write, when it must next be woken, and the answer of each
// request. The lock worker drives it; the tests drive it in virtual time.
//
// Requests are carried out one at a time, in the order asked: nothing of one
// reaches the wire before those asked earlier are done. A query asked again
// while the same query waits last in line joins that one, which answers both;
// it never joins one further ahead, which would carry it over the requests
// between them.
//
// The actions, on the wire:
//  - the lock's time: Time?, then Date?;
//  - its serial number: SerNo?;
//  - a clock setting: first a wait until no answer can still come for a command
//    before it (ReplyMatcher::settledAt()); then, unless the lock is awake in
//    every history for a while yet (ReplyMatcher::awakeUntil()), Time? to wake
//    it, whose answer must come (none: nothing is set, and the person is told
//    to wake the lock); then a wait for the computer's clock to begin a second
//    (the lock keeps whole seconds), LightSaveFunc=0 or 1, Time= and the
//    computer's time in the family's clock, the lock's word on them read and
//    discarded, and Time? read back and checked to a second.
// Which line answers which command is the ReplyMatcher's to say; LineReader
// cuts the bytes into lines. See replymatcher.h for the lock this holds against.
//
// Closing drops what has not begun and gives up a query under way; a clock
// setting that has begun sending finishes, and is checked.

#include "linereader.h"
#include "lockvalues.h"
#include "replymatcher.h"
#include "timefunctions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <deque>
#include <optional>
#include <variant>
#include <vector>

class LockSession
{
public:
    using Time = ReplyMatcher::Time;
    using Ask = ReplyMatcher::Ask;

    // The two clocks, read together: the steady one that waits are measured
    // with, and the computer's clock that the lock is set from.
    struct Now {
        Time steady;
        QDateTime wall;
    };

    // What the driver is to do.
    // Ready the port for an exchange: one the system reports gone is closed;
    // with none open, one is opened when mayOpen. Answered with connected().
    struct Connect {
        QString manualPort;
        bool mayOpen = true;
    };
    // Hand these bytes to the line.
    struct Write {
        QByteArray bytes;
    };
    // Tell the person what became of a request.
    struct Answer {
        LockRequest request;
        LockAnswer answer;
        // When the first byte of the line each command's reply was read from
        // came, in the order of the commands; nullopt: none was.
        std::vector<std::optional<Time>> replyStarts;
    };
    using Step = std::variant<Connect, Write, Answer>;

    LockSession();

    // A setting sends its set commands this soon after its wake check, or
    // after a command the lock was known to hear (the wait for the second and
    // a port to ready again included).
    static constexpr std::chrono::milliseconds kSetWithin{3000};

    void ask(const LockRequest &request, const Now &now);
    // The port is ready (failure empty), opened just now or not; or why not.
    void connected(const std::optional<LockFailure> &failure, bool openedNow, const Now &now);
    // Bytes from the lock, come at 'at'.
    void received(QByteArrayView bytes, Time at, const Now &now);
    // The connection ended under an exchange, or between two.
    void lost(const LockFailure &failure, const Now &now);
    void tick(const Now &now);
    // The program is closing.
    void close(const Now &now);

    // What to do, in order; each step is handed out once.
    std::vector<Step> takeSteps() { return std::exchange(m_steps, {}); }
    // When tick() must next be called; nullopt: only when something comes.
    std::optional<Time> wakeAt() const;
    // Nothing under way and nothing waiting.
    bool idle() const { return !m_current && m_waiting.empty(); }
    // How many of the lock's histories the matcher keeps (for the benchmark).
    std::size_t histories() const { return m_matcher.histories(); }

private:
    // A command of an action: its text, and what it asks; nullopt: it has no
    // answer of its own (LightSaveFunc=, answered with the Time= after it).
    struct Command {
        QByteArray text;
        std::optional<Ask> ask;
    };
    enum class Stage { Connecting, Settling, Waking, Second, Reconnecting, Talking };
    struct Current {
        LockRequest request;
        Stage stage = Stage::Connecting;
        bool opened = false;  // it has opened the port once already
        bool setting = false;   // its set commands have reached the wire
        bool wakeCheck = false; // it has asked the lock the time before them
        std::optional<NextSecondWait> second;
        Time wake{};
        std::vector<Command> script;
        std::size_t next = 0; // the command to send next
        std::vector<std::optional<QByteArray>> replies;
        std::vector<std::optional<Time>> replyStarts;
        int breaches = 0; // the matcher's, as it began
        QDateTime timeCame; // the computer's clock when the time's answer came
        QDateTime timeAsked; // and when the earliest Time? it may answer was written
        QDateTime dateCame;  // and when the date's answer came
    };

    void advance(const Now &now);
    bool talk(const Now &now); // false: waits for the lock
    void beginWaitForSecond(const Now &now);
    bool wake(const Now &now); // false: waits for the lock
    std::vector<Command> scriptOf(const LockRequest &request, const Now &now) const;
    LockAnswer answerOf(const Current &current, const Now &now) const;
    void finish(const LockAnswer &answer, std::vector<std::optional<Time>> replyStarts = {});
    void newLine(); // the port was opened anew: nothing of the old line counts

    std::deque<LockRequest> m_waiting; // asked, not yet begun, in the order asked
    std::optional<Current> m_current;
    bool m_closing = false;
    std::vector<Step> m_steps;
    QDateTime m_wall; // the computer's clock, as last told
    ReplyMatcher m_matcher;
    LineReader m_reader;
};
