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
//  - a clock setting: first a wait until no time can still come for a command
//    before it (ReplyMatcher::settledAt()), then for the computer's clock to
//    begin a second (the lock keeps whole seconds), then LightSaveFunc=0 or 1,
//    Time= and the computer's time in the family's clock, the lock's word on
//    them read and discarded, and Time? read back and checked to a second.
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
    };
    using Step = std::variant<Connect, Write, Answer>;

    LockSession();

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

private:
    // A command of an action: its text, what it asks, and whether its answer is read.
    struct Command {
        QByteArray text;
        Ask ask;
        bool read = true;
    };
    enum class Stage { Connecting, Settling, Second, Reconnecting, Talking };
    struct Current {
        LockRequest request;
        Stage stage = Stage::Connecting;
        bool opened = false;  // it has opened the port once already
        bool sentAny = false; // something of it has reached the wire
        std::optional<NextSecondWait> second;
        Time wake{};
        std::vector<Command> script;
        std::size_t next = 0; // the command to send next
        std::vector<std::optional<QByteArray>> replies;
        QDateTime timeCame; // the computer's clock when the time's answer came
        QDateTime timeAsked; // and when Time? was written
        QDateTime dateCame;  // and when the date's answer came
    };

    void advance(const Now &now);
    bool talk(const Now &now); // false: waits for the lock
    void beginWaitForSecond(const Now &now);
    std::vector<Command> scriptOf(const LockRequest &request, const Now &now) const;
    LockAnswer answerOf(const Current &current, const Now &now) const;
    void finish(const LockAnswer &answer);
    void newLine(); // the port was opened anew: nothing of the old line counts

    std::deque<LockRequest> m_waiting; // asked, not yet begun, in the order asked
    std::optional<Current> m_current;
    bool m_closing = false;
    std::vector<Step> m_steps;
    QDateTime m_wall; // the computer's clock, as last told
    ReplyMatcher m_matcher;
    LineReader m_reader;
};
