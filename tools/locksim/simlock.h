#pragma once
// A simulated lock on a pseudo-terminal: answers the lock's commands the way a real
// lock does, keeps a clock of its own, and records everything it receives so that
// tests can check the exact bytes on the wire.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace locksim {

using SysClock = std::chrono::system_clock;

struct Options {
    // Wait this long before each reply (0: answer at once).
    std::chrono::milliseconds replyDelay{0};
    // Never answer anything (a lock with flat batteries, or asleep). Switched on while
    // running, it also drops what was due but not yet sent; sendUnsolicited() still sends.
    bool silent = false;
    // Answer every command twice (the second answer is read as the next reply).
    bool answerTwice = false;
    // After any command, send bytes without end and never an LF (at a bounded rate).
    bool babble = false;
    // Close the master side (hang up, like a pulled cable) upon receiving this command
    // (e.g. "Time?" or "LightSaveFunc=0"), instead of answering it. Empty: never.
    std::string hangUpOn;
    // Offset added to the lock's clock whenever it reports the time.
    std::chrono::milliseconds clockOffset{0};
    // Until set, the lock's clock is the computer's local time (in the process's
    // TZ), as a lock set for local time keeps it, rather than its UTC.
    bool localClock = false;
    // Serial number reported by "SerNo?".
    std::string serialNumber = "1234567";
    // Canned replies that replace the normal answer to a command, byte for byte
    // (include the line ending yourself). Key: command without CR, e.g. "SerNo?".
    // countingReply() and unendedReply() make the overlong ones.
    std::map<std::string, std::string> cannedReplies;
    // Send one byte at a time, each this long after the one before (0: at once). It
    // applies to all the lock sends, babble included, so a reader's wait for the next
    // byte is renewed without end.
    std::chrono::milliseconds dripInterval{0};
    // A line of the lock's own, e.g. "EVT door 0042\r\n" (bytes as given: include the
    // line ending yourself), sent as the settings below say. Never while silent,
    // unless eventsWhileSilent says so.
    std::string unsolicitedLine;
    // Send unsolicitedLine this long after the reply to each command (after the
    // command itself when it has no reply). Unset: never.
    std::optional<std::chrono::milliseconds> unsolicitedAfterReply;
    // Send unsolicitedLine every so often, between commands or not (0: never). The
    // first goes one interval after the options are set.
    std::chrono::milliseconds unsolicitedEvery{0};
    // Keep to the unsolicitedEvery schedule while silent too: a lock that answers
    // nothing and still reports its events.
    bool eventsWhileSilent = false;
    // Append each command received, without its CR, as one line (ended by LF) to this
    // file. Written before the lock answers: whoever has the answer finds it there.
    // Empty: no log.
    std::string commandLog;
};

// "1 2 3 ... words" and CR LF: a reply far longer than any real one.
std::string countingReply(int words);
// That many 'x' bytes with no line end at all.
std::string unendedReply(std::size_t bytes);

// One "Time=" command as it arrived.
struct ClockSetting {
    std::string value;                 // "yy-mm-dd,HH:MM:SS" as received
    SysClock::time_point arrivedAt;    // computer's clock when its CR arrived
    bool lightSave = false;            // LightSaveFunc in force at that moment
    // value minus the computer's clock at arrival (in UTC when lightSave is off,
    // in local time when on), in milliseconds; positive: the lock is ahead.
    double offsetMs = 0;
};

class SimLock {
public:
    explicit SimLock(Options options = {});
    ~SimLock();                           // stops the thread, closes both sides
    SimLock(const SimLock &) = delete;
    SimLock &operator=(const SimLock &) = delete;

    // Opens a pseudo-terminal in raw mode and starts answering. False (with a
    // reason in *error) when the pseudo-terminal cannot be made.
    bool start(std::string *error = nullptr);
    // Path of the slave side, e.g. "/dev/pts/7": the port name to open.
    std::string portName() const;

    // Replace the options while running (applies to the next command).
    void setOptions(const Options &options);
    Options options() const;

    // Send bytes of the lock's own now (after any reply already due), as a lock that
    // reports an event between exchanges. Sent even while silent.
    void sendUnsolicited(std::string bytes);

    // The bytes sent that whoever has the port open has not read yet, and those
    // still to send: replies and lines of its own due, sent or not. What a
    // babbling lock sends next is not counted, nor bytes written a moment ago
    // that the kernel has not yet queued on the line: 0 says the reader has
    // everything, or is about to.
    std::size_t unread() const;

    // Close the master side now: whoever has the port open sees a hang-up.
    void hangUp();
    bool hungUp() const;

    // Every byte received so far, exactly as it arrived.
    std::string received() const;
    // The commands received, in order, each without its CR.
    std::vector<std::string> commands() const;
    // The "Time=" commands received, in order.
    std::vector<ClockSetting> clockSettings() const;
    // The lock's LightSaveFunc setting (false until set).
    bool lightSave() const;
    // The lock's current time of day as "HH:MM:SS" (what "Time?" reports, after the prefix).
    std::string timeOfDay() const;

    // Forget what was received (commands, bytes, settings).
    void clearRecord();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace locksim
