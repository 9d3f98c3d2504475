#include "simlock.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace locksim {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
// A date and time as the lock shows it, with no zone. It lives in a system_clock
// time point only to borrow calendar arithmetic: it is not UTC.
using NaiveTime = SysClock::time_point;

// Long enough not to spin, short enough that a stop or a due reply waits little.
constexpr auto pollInterval = 20ms;
// 256 bytes every 4 ms bounds a babbling lock at 64 KiB/s: a flood for any reader
// of a 9600 baud lock, without starving the machine running the tests.
constexpr std::size_t babbleChunk = 256;
constexpr auto babbleInterval = 4ms;

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::generic_category().message(errno);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool addFdFlags(int fd, int fdFlags, int statusFlags)
{
    const int fdOld = ::fcntl(fd, F_GETFD);
    const int statusOld = ::fcntl(fd, F_GETFL);
    return fdOld >= 0 && statusOld >= 0 && ::fcntl(fd, F_SETFD, fdOld | fdFlags) == 0
        && ::fcntl(fd, F_SETFL, statusOld | statusFlags) == 0;
}

bool makeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// "yy-mm-dd,HH:MM:SS", every field two digits, years 2000-2099 as the lock counts them.
std::optional<NaiveTime> parseClockValue(std::string_view text)
{
    constexpr std::string_view shape = "00-00-00,00:00:00";
    if (text.size() != shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    const auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    using namespace std::chrono;
    const year_month_day date{year{2000 + field(0)}, month{unsigned(field(3))},
                              day{unsigned(field(6))}};
    if (!date.ok() || field(9) > 23 || field(12) > 59 || field(15) > 59)
        return std::nullopt;
    return NaiveTime{sys_days{date}} + hours{field(9)} + minutes{field(12)} + seconds{field(15)};
}

// The computer's wall clock at t as local time in the process's TZ, sub-second part kept.
NaiveTime localWallClock(SysClock::time_point t)
{
    using namespace std::chrono;
    const auto whole = floor<seconds>(t);
    const std::time_t asTimeT = whole.time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&asTimeT, &local);
    const year_month_day date{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                              day{unsigned(local.tm_mday)}};
    return NaiveTime{sys_days{date}} + hours{local.tm_hour} + minutes{local.tm_min}
        + seconds{local.tm_sec} + (t - whole);
}

// Seconds are cut, as a clock display does: 12:00:00.999 is still 12:00:00.
std::string timeOfDayText(NaiveTime t)
{
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const hh_mm_ss hms{secs - floor<days>(secs)};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return text;
}

std::string dateText(NaiveTime t)
{
    using namespace std::chrono;
    const year_month_day date{floor<days>(t)};
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02u-%02u", (int(date.year()) % 100 + 100) % 100,
                  unsigned(date.month()), unsigned(date.day()));
    return text;
}

struct Pending {
    SteadyClock::time_point due;
    std::string bytes;
};

} // namespace

struct SimLock::State {
    // Guards everything below except the fds and thread, which are set up before
    // the thread starts and then belong to it.
    mutable std::mutex mutex;
    std::condition_variable hungUpChanged;

    Options options;
    std::string portName;
    bool stopping = false;
    bool hangUpRequested = false;
    bool hungUp = false;
    bool babbling = false;
    bool lightSave = false;
    std::string received;
    std::string line; // the command being received, without LFs
    std::vector<std::string> commands;
    std::vector<ClockSetting> clockSettings;
    // Once set, the lock's clock read clockValue at clockSetAt and has run since. It
    // runs on the steady clock: a lock does not follow the computer's clock steps.
    std::optional<NaiveTime> clockValue;
    SteadyClock::time_point clockSetAt{};

    std::deque<Pending> outbox;
    SteadyClock::time_point nextBabble{};
    SteadyClock::time_point writeRetryAt{};

    // Only the thread closes the master once it runs: closing it under that thread's
    // poll() could hand the number to another file before the poll returns.
    int masterFd = -1;
    // Held for the sim's whole life: without any slave open the master reports a
    // hang-up, and the raw settings would be lost between clients.
    int slaveFd = -1;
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
    void flushLocked();
    bool writeLocked(std::string &bytes, SteadyClock::time_point now);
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
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {masterFd, POLLIN, 0}};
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
        flushLocked();
    }
}

// False when the master reports EOF or an error (no slave open at all).
bool SimLock::State::readMaster()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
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
    if (!reply)
        return;
    outbox.push_back({arrivedSteady + options.replyDelay,
                      options.answerTwice ? *reply + *reply : std::move(*reply)});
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
        clockValue = value;
        clockSetAt = arrivedSteady;
        return "OK\r\n";
    }
    return "ERR\r\n";
}

NaiveTime SimLock::State::lockTimeLocked(SysClock::time_point sysNow,
                                         SteadyClock::time_point steadyNow) const
{
    const NaiveTime clock = clockValue
        ? *clockValue + std::chrono::duration_cast<SysClock::duration>(steadyNow - clockSetAt)
        : sysNow;
    return clock + options.clockOffset;
}

std::chrono::milliseconds SimLock::State::pollTimeoutLocked() const
{
    std::optional<SteadyClock::time_point> next;
    if (!outbox.empty())
        next = std::max(outbox.front().due, writeRetryAt);
    else if (babbling)
        next = std::max(nextBabble, writeRetryAt);
    if (!next)
        return pollInterval;
    // Rounded up: a timeout of 0 for a write due in half a millisecond would spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
    return std::clamp<std::chrono::milliseconds>(wait, 0ms, pollInterval);
}

void SimLock::State::flushLocked()
{
    const auto now = SteadyClock::now();
    if (now < writeRetryAt)
        return;
    // Replies go out in the order their commands came, each no earlier than its due time.
    while (!outbox.empty() && outbox.front().due <= now) {
        if (!writeLocked(outbox.front().bytes, now))
            return;
        if (outbox.front().bytes.empty())
            outbox.pop_front();
    }
    if (babbling && outbox.empty() && nextBabble <= now) {
        // What a babbling lock sends is noise: a chunk cut short is not resent.
        std::string chunk(babbleChunk, 'x');
        writeLocked(chunk, now);
        nextBabble = now + babbleInterval;
    }
}

// False when the pty is full; the caller tries again after a pause.
bool SimLock::State::writeLocked(std::string &bytes, SteadyClock::time_point now)
{
    const ssize_t n = ::write(masterFd, bytes.data(), bytes.size());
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
    closeFd(masterFd);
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
    closeFd(masterFd);
    closeFd(slaveFd);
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
    if (d->masterFd >= 0 || d->hungUp)
        return fail("already started");

    d->masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (d->masterFd < 0)
        return fail(errnoText("posix_openpt"));
    if (::grantpt(d->masterFd) != 0)
        return fail(errnoText("grantpt"));
    if (::unlockpt(d->masterFd) != 0)
        return fail(errnoText("unlockpt"));
#if defined(__GLIBC__)
    char name[128];
    if (::ptsname_r(d->masterFd, name, sizeof name) != 0)
        return fail(errnoText("ptsname_r"));
#else
    const char *name = ::ptsname(d->masterFd);
    if (!name)
        return fail(errnoText("ptsname"));
#endif
    d->portName = name;
    d->slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->slaveFd < 0)
        return fail(errnoText(("open " + d->portName).c_str()));
    // Raw on both sides: the slave's settings shape what the client reads, and on
    // some systems the master has line settings of its own for what it reads.
    if (!makeRaw(d->slaveFd) || !makeRaw(d->masterFd))
        return fail(errnoText("tcsetattr"));
    if (!addFdFlags(d->masterFd, FD_CLOEXEC, O_NONBLOCK))
        return fail(errnoText("fcntl"));

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return fail(errnoText("pipe"));
    d->wakeRead = pipeFds[0];
    d->wakeWrite = pipeFds[1];
    if (!addFdFlags(d->wakeRead, FD_CLOEXEC, O_NONBLOCK)
        || !addFdFlags(d->wakeWrite, FD_CLOEXEC, O_NONBLOCK))
        return fail(errnoText("fcntl"));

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
    return d->portName;
}

void SimLock::setOptions(const Options &options)
{
    std::lock_guard lock(d->mutex);
    d->options = options;
    d->babbling = false;
}

Options SimLock::options() const
{
    std::lock_guard lock(d->mutex);
    return d->options;
}

void SimLock::hangUp()
{
    std::unique_lock lock(d->mutex);
    // Not started (nothing to hang up), or gone already.
    if (d->hungUp || d->masterFd < 0)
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
