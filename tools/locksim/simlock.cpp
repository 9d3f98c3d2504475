// The lock's state machine: what it receives, what it answers and when. The
// pseudo-terminal lives in pseudoterminal.cpp, the clock text in clocktext.cpp.

#include "simlock.h"

#include "clocktext.h"
#include "pseudoterminal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace locksim {
namespace {

using namespace std::chrono_literals;

// Long enough not to spin, short enough that a stop or a due reply waits little.
constexpr auto pollInterval = 20ms;
// 256 bytes every 4 ms bounds a babbling lock at 64 KiB/s: a flood for any reader
// of a 9600 baud lock, without starving the machine running the tests.
constexpr std::size_t babbleChunk = 256;
constexpr auto babbleInterval = 4ms;

struct Pending {
    SteadyClock::time_point due;
    std::string bytes;
};

// One write() of the whole line, so that a reader of the file never sees half of it.
void appendLine(const std::string &path, const std::string &line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

struct SimLock::State {
    // Guards everything below except the fds and thread, which are set up before
    // the thread starts and then belong to it.
    mutable std::mutex mutex;
    std::condition_variable hungUpChanged;

    Options options;
    bool stopping = false;
    bool hangUpRequested = false;
    bool hungUp = false;
    bool babbling = false;
    bool lightSave = false;
    std::string received;
    std::string line; // the command being received, without LFs
    std::vector<std::string> commands;
    std::vector<ClockSetting> clockSettings;
    LockClock clock;

    std::deque<Pending> outbox;
    SteadyClock::time_point nextBabble{};
    SteadyClock::time_point nextDrip{};
    // Unset until the first round after the options were set.
    std::optional<SteadyClock::time_point> nextUnsolicited;
    SteadyClock::time_point writeRetryAt{};

    // Only the thread closes the master once it runs: closing it under that thread's
    // poll() could hand the number to another file before the poll returns.
    PseudoTerminal pty;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    void run();
    bool readMaster();
    void receiveLocked(std::string_view bytes, SysClock::time_point arrivedAt,
                       SteadyClock::time_point arrivedSteady);
    void commandLocked(const std::string &command, SysClock::time_point arrivedAt,
                       SteadyClock::time_point arrivedSteady);
    std::optional<std::string> answerLocked(const std::string &command,
                                            SysClock::time_point arrivedAt,
                                            SteadyClock::time_point arrivedSteady);
    NaiveTime lockTimeLocked(SysClock::time_point sysNow, SteadyClock::time_point steadyNow) const;
    std::chrono::milliseconds pollTimeoutLocked() const;
    void scheduleUnsolicitedLocked(SteadyClock::time_point now);
    void flushLocked();
    bool writeLocked(std::string &bytes, std::size_t most, SteadyClock::time_point now);
    void hangUpLocked();
    void wake() const;
    void drainWake() const;
    void closeAll();
};

void SimLock::State::run()
{
    // After the master reported a hang-up or an error, leave it out of one round so
    // that a condition poll() keeps reporting cannot turn the loop into a spin.
    bool restMaster = false;
    for (;;) {
        std::chrono::milliseconds timeout = pollInterval;
        {
            std::lock_guard lock(mutex);
            if (!restMaster)
                timeout = pollTimeoutLocked();
        }
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {pty.master, POLLIN, 0}};
        const nfds_t count = restMaster ? 1 : 2;
        if (::poll(fds, count, int(timeout.count())) < 0 && errno != EINTR)
            std::this_thread::sleep_for(pollInterval);
        if (fds[0].revents & POLLIN)
            drainWake();
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            if (hangUpRequested) {
                hangUpLocked();
                return;
            }
        }
        const bool masterPolled = !restMaster;
        restMaster = false;
        if (masterPolled && fds[1].revents != 0)
            restMaster = !readMaster();
        std::lock_guard lock(mutex);
        if (hungUp)
            return;
        scheduleUnsolicitedLocked(SteadyClock::now());
        flushLocked();
    }
}

// False when the master reports EOF or an error (no slave open at all).
bool SimLock::State::readMaster()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
        // Taken before anything else so that a clock setting's offset is not skewed
        // by the work done on the bytes.
        const auto arrivedAt = SysClock::now();
        const auto arrivedSteady = SteadyClock::now();
        if (n > 0) {
            std::lock_guard lock(mutex);
            receiveLocked(std::string_view(buffer, std::size_t(n)), arrivedAt, arrivedSteady);
            if (hungUp)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void SimLock::State::receiveLocked(std::string_view bytes, SysClock::time_point arrivedAt,
                                   SteadyClock::time_point arrivedSteady)
{
    for (const char c : bytes) {
        received += c;
        if (c == '\n')
            continue;
        if (c != '\r') {
            line += c;
            continue;
        }
        commandLocked(std::exchange(line, {}), arrivedAt, arrivedSteady);
        // A lock that is gone receives nothing more.
        if (hungUp)
            return;
    }
}

void SimLock::State::commandLocked(const std::string &command, SysClock::time_point arrivedAt,
                                   SteadyClock::time_point arrivedSteady)
{
    commands.push_back(command);
    if (!options.commandLog.empty())
        appendLine(options.commandLog, command);
    if (!options.hangUpOn.empty() && command == options.hangUpOn) {
        hangUpLocked();
        return;
    }
    // The command takes effect even when the answer is replaced or withheld: the
    // client cannot tell, and tests can then check what the lock did with it.
    std::optional<std::string> reply = answerLocked(command, arrivedAt, arrivedSteady);
    if (const auto canned = options.cannedReplies.find(command);
        canned != options.cannedReplies.end())
        reply = canned->second;
    if (options.silent)
        return;
    if (options.babble) {
        if (!babbling)
            nextBabble = arrivedSteady;
        babbling = true;
        return;
    }
    const auto due = arrivedSteady + options.replyDelay;
    if (reply)
        outbox.push_back({due, options.answerTwice ? *reply + *reply : std::move(*reply)});
    if (options.unsolicitedAfterReply && !options.unsolicitedLine.empty())
        outbox.push_back({due + *options.unsolicitedAfterReply, options.unsolicitedLine});
}

std::optional<std::string> SimLock::State::answerLocked(const std::string &command,
                                                        SysClock::time_point arrivedAt,
                                                        SteadyClock::time_point arrivedSteady)
{
    static constexpr std::string_view setTime = "Time=";
    if (command == "Time?")
        return "Time=" + timeOfDayText(lockTimeLocked(arrivedAt, arrivedSteady)) + "\r\n";
    if (command == "Date?")
        return "Date=" + dateText(lockTimeLocked(arrivedAt, arrivedSteady)) + "\r\n";
    if (command == "SerNo?")
        return "SerNo: " + options.serialNumber + "\r\n";
    if (command == "LightSaveFunc=0" || command == "LightSaveFunc=1") {
        lightSave = command.back() == '1';
        return std::nullopt;
    }
    if (command.starts_with(setTime)) {
        const std::string text = command.substr(setTime.size());
        const std::optional<NaiveTime> value = parseClockValue(text);
        if (!value)
            return "ERR\r\n";
        const NaiveTime computer = lightSave ? localWallClock(arrivedAt) : arrivedAt;
        const std::chrono::duration<double, std::milli> offset = *value - computer;
        clockSettings.push_back({text, arrivedAt, lightSave, offset.count()});
        clock.set(*value, arrivedSteady);
        return "OK\r\n";
    }
    return "ERR\r\n";
}

NaiveTime SimLock::State::lockTimeLocked(SysClock::time_point sysNow,
                                         SteadyClock::time_point steadyNow) const
{
    const NaiveTime computerNow = options.localClock ? localWallClock(sysNow) : sysNow;
    return clock.at(computerNow, steadyNow) + options.clockOffset;
}

std::chrono::milliseconds SimLock::State::pollTimeoutLocked() const
{
    std::optional<SteadyClock::time_point> next;
    if (!outbox.empty())
        next = std::max(outbox.front().due, writeRetryAt);
    else if (babbling)
        next = std::max(nextBabble, writeRetryAt);
    if (next && options.dripInterval > 0ms)
        next = std::max(*next, nextDrip);
    if (nextUnsolicited)
        next = next ? std::min(*next, *nextUnsolicited) : *nextUnsolicited;
    if (!next)
        return pollInterval;
    // Rounded up: a timeout of 0 for a write due in half a millisecond would spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
    return std::clamp<std::chrono::milliseconds>(wait, 0ms, pollInterval);
}

void SimLock::State::scheduleUnsolicitedLocked(SteadyClock::time_point now)
{
    if (options.unsolicitedEvery <= 0ms || options.unsolicitedLine.empty()
        || (options.silent && !options.eventsWhileSilent)) {
        nextUnsolicited.reset();
        return;
    }
    if (!nextUnsolicited) {
        nextUnsolicited = now + options.unsolicitedEvery;
        return;
    }
    if (now < *nextUnsolicited)
        return;
    outbox.push_back({now, options.unsolicitedLine});
    nextUnsolicited = now + options.unsolicitedEvery;
}

void SimLock::State::flushLocked()
{
    const auto now = SteadyClock::now();
    if (now < writeRetryAt)
        return;
    const bool drip = options.dripInterval > 0ms;
    if (drip && now < nextDrip)
        return;
    const std::size_t most = drip ? 1 : std::string::npos;
    // Replies go out in the order their commands came, each no earlier than its due time.
    while (!outbox.empty() && outbox.front().due <= now) {
        if (!writeLocked(outbox.front().bytes, most, now))
            return;
        if (outbox.front().bytes.empty())
            outbox.pop_front();
        if (drip) {
            nextDrip = now + options.dripInterval;
            return;
        }
    }
    if (babbling && outbox.empty() && nextBabble <= now) {
        // What a babbling lock sends is noise: a chunk cut short is not resent.
        std::string chunk(drip ? 1 : babbleChunk, 'x');
        writeLocked(chunk, most, now);
        nextBabble = now + babbleInterval;
        if (drip)
            nextDrip = now + options.dripInterval;
    }
}

// Writes at most `most` bytes from the front of bytes and drops what went out.
// False when the pty is full; the caller tries again after a pause.
bool SimLock::State::writeLocked(std::string &bytes, std::size_t most, SteadyClock::time_point now)
{
    const ssize_t n = ::write(pty.master, bytes.data(), std::min(most, bytes.size()));
    if (n >= 0) {
        bytes.erase(0, std::size_t(n));
        return true;
    }
    if (errno == EINTR)
        return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // With nobody reading the slave, poll() never reports POLLOUT again, so the
        // retry is timed rather than waited for.
        writeRetryAt = now + pollInterval;
        return false;
    }
    bytes.clear();
    return true;
}

void SimLock::State::hangUpLocked()
{
    closeFd(pty.master);
    hungUp = true;
    babbling = false;
    outbox.clear();
    hungUpChanged.notify_all();
}

void SimLock::State::wake() const
{
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
}

void SimLock::State::drainWake() const
{
    char buffer[64];
    while (::read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

void SimLock::State::closeAll()
{
    closeFd(pty.master);
    closeFd(pty.slave);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

SimLock::SimLock(Options options)
    : d(std::make_unique<State>())
{
    d->options = std::move(options);
}

SimLock::~SimLock()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    if (d->thread.joinable()) {
        d->wake();
        d->thread.join();
    }
    d->closeAll();
}

bool SimLock::start(std::string *error)
{
    std::lock_guard lock(d->mutex);
    const auto fail = [&](std::string reason) {
        if (error)
            *error = std::move(reason);
        d->closeAll();
        return false;
    };
    if (d->pty.master >= 0 || d->hungUp)
        return fail("already started");
    std::string reason;
    if (!openPseudoTerminal(&d->pty, &reason) || !openWakePipe(&d->wakeRead, &d->wakeWrite, &reason))
        return fail(reason);

    // localtime_r need not read TZ again; a TZ set before start() should count.
    ::tzset();
    try {
        d->thread = std::thread([state = d.get()] { state->run(); });
    } catch (const std::system_error &e) {
        return fail(std::string("thread: ") + e.what());
    }
    return true;
}

std::string SimLock::portName() const
{
    std::lock_guard lock(d->mutex);
    return d->pty.slaveName;
}

void SimLock::setOptions(const Options &options)
{
    std::lock_guard lock(d->mutex);
    // A lock falling asleep does not finish what it was saying.
    if (options.silent && !d->options.silent)
        d->outbox.clear();
    d->options = options;
    d->babbling = false;
    d->nextUnsolicited.reset();
}

Options SimLock::options() const
{
    std::lock_guard lock(d->mutex);
    return d->options;
}

void SimLock::sendUnsolicited(std::string bytes)
{
    std::lock_guard lock(d->mutex);
    if (d->hungUp)
        return;
    d->outbox.push_back({SteadyClock::now(), std::move(bytes)});
    d->wake();
}

std::size_t SimLock::unread() const
{
    std::lock_guard lock(d->mutex);
    std::size_t bytes = 0;
    for (const Pending &pending : d->outbox)
        bytes += pending.bytes.size();
    // The line's input queue, which the client's reads empty: the slave side is
    // held open here for as long as the lock lives.
    int queued = 0;
    if (d->pty.slave >= 0 && ::ioctl(d->pty.slave, FIONREAD, &queued) == 0 && queued > 0)
        bytes += std::size_t(queued);
    return bytes;
}

void SimLock::hangUp()
{
    std::unique_lock lock(d->mutex);
    // Not started (nothing to hang up), or gone already.
    if (d->hungUp || d->pty.master < 0)
        return;
    d->hangUpRequested = true;
    d->wake();
    d->hungUpChanged.wait(lock, [this] { return d->hungUp; });
}

bool SimLock::hungUp() const
{
    std::lock_guard lock(d->mutex);
    return d->hungUp;
}

std::string SimLock::received() const
{
    std::lock_guard lock(d->mutex);
    return d->received;
}

std::vector<std::string> SimLock::commands() const
{
    std::lock_guard lock(d->mutex);
    return d->commands;
}

std::vector<ClockSetting> SimLock::clockSettings() const
{
    std::lock_guard lock(d->mutex);
    return d->clockSettings;
}

bool SimLock::lightSave() const
{
    std::lock_guard lock(d->mutex);
    return d->lightSave;
}

std::string SimLock::timeOfDay() const
{
    std::lock_guard lock(d->mutex);
    return timeOfDayText(d->lockTimeLocked(SysClock::now(), SteadyClock::now()));
}

void SimLock::clearRecord()
{
    std::lock_guard lock(d->mutex);
    d->received.clear();
    // Dropped too, so that the commands recorded from now on all appear in received().
    d->line.clear();
    d->commands.clear();
    d->clockSettings.clear();
}

} // namespace locksim
