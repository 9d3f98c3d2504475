// Fuzzes the lock session, driven as the lock worker drives it: requests,
// bytes from the lock, the time between them (the steady clock and the
// computer's, which may be stepped), a port that fails to open or is lost, and
// closing, all from the input. Whatever comes, the session keeps its word: it
// writes one command at a time, in ASCII and ended by CR, to an open port; once
// woken it asks for no wake-up it has had; every request is answered once and
// in the order asked (all of them, unless the program closed), within a bounded
// time once the lock falls silent; and every value an answer holds is one line
// of plain text.

#include "locksession.h"
#include "protocol.h"
#include "sessiondriver.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <cstdlib>
#include <deque>

namespace {

using namespace std::chrono;
using Time = LockSession::Time;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// One line, as the lock may have sent it: no line end, and no longer than a reply.
void checkValue(const QString &value)
{
    check(!value.contains(u'\n') && !value.contains(u'\r'));
    check(value.size() <= kMaxReplyBytes);
}

// A request as it is answered: its kind and family, one for each press.
struct Asked {
    LockRequest::Kind kind;
    Family family;
    bool operator==(const Asked &) const = default;
};

class Driver
{
public:
    Time now{};
    QDateTime wall{QDate(2026, 12, 16), QTime(12, 0, 0, 500), Qt::UTC};
    bool open = false;
    bool refuse = false; // the next port to open fails
    bool closed = false;
    std::deque<Asked> unanswered; // each press asked and not yet answered, in turn

    LockSession::Now both() const { return {now, wall}; }

    void pass(milliseconds span)
    {
        now += span;
        wall = wall.addMSecs(span.count());
    }

    void ask(const LockRequest &request)
    {
        if (!closed)
            unanswered.push_back({request.kind, request.family});
        session.ask(request, both());
        drive();
    }

    // Does what the session says, through the worker's own loop.
    void drive() { driveSession(session, *this); }

    // The timer: once woken, the session asks for no wake-up it has had.
    void tick()
    {
        session.tick(both());
        drive();
        if (wake)
            check(*wake > now);
    }

    LockSession session;
    std::optional<Time> wake; // as the session last asked

    // The driver's part (driveSession()).
    void carryOut(const LockSession::Write &write)
    {
        // One command, in ASCII, ended by its CR.
        check(write.bytes.endsWith('\r') && write.bytes.count('\r') == 1);
        check(!write.bytes.contains('\n'));
        for (const char c : write.bytes.chopped(1))
            check(c >= 0x20 && c < 0x7f);
        check(open);
    }
    void carryOut(const LockSession::Answer &answer) { answered(answer); }
    void wakeAt(std::optional<Time> at) { wake = at; }
    void carryOut(const LockSession::Connect &connect)
    {
        if (!open && connect.mayOpen && !std::exchange(refuse, false)) {
            open = true;
            session.connected(std::nullopt, true, both());
        } else if (open) {
            session.connected(std::nullopt, false, both());
        } else {
            session.connected(LockFailure{LockFailure::Kind::OpenFailed, {}, {}}, false, both());
        }
    }

private:
    void answered(const LockSession::Answer &answer)
    {
        // The presses it answers are the next asked, and ask what it asks.
        const LockRequest &request = answer.request;
        check(request.presses >= 1 && std::size_t(request.presses) <= unanswered.size());
        for (int i = 0; i < request.presses; ++i) {
            check(unanswered.front() == (Asked{request.kind, request.family}));
            unanswered.pop_front();
        }
        if (const auto *time = std::get_if<LockTime>(&answer.answer)) {
            check(request.kind == LockRequest::Kind::CheckTime);
            checkValue(time->time);
            checkValue(time->date);
        } else if (const auto *serial = std::get_if<SerialNumber>(&answer.answer)) {
            check(request.kind == LockRequest::Kind::CheckSerial);
            if (serial->number) {
                check(!serial->number->isEmpty());
                for (const QChar c : *serial->number)
                    check(c >= u'0' && c <= u'9');
            }
        } else if (const auto *setting = std::get_if<ClockSetting>(&answer.answer)) {
            check(request.kind == LockRequest::Kind::SetClock);
            checkValue(setting->reportedTime);
            check(!setting->accepted || setting->reportedTime.size() >= 8);
        }
    }
};

LockRequest requestOf(std::uint8_t byte)
{
    switch (byte & 3) {
    case 0:
        return {LockRequest::Kind::CheckTime};
    case 1:
        return {LockRequest::Kind::CheckSerial};
    case 2:
        return {LockRequest::Kind::SetClock, Family::Utc};
    default:
        return {LockRequest::Kind::SetClock, Family::Local};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Driver d;
    std::size_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        d.pass(milliseconds((op >> 3) * 37)); // 0 to 1147 ms on
        switch (op & 7) {
        case 0:
        case 1: { // bytes: a length, then that many
            const std::size_t n = std::min<std::size_t>(next(), size - i);
            if (d.open)
                d.session.received(QByteArrayView(reinterpret_cast<const char *>(data + i), qsizetype(n)), d.now,
                                   d.both());
            i += n;
            d.drive();
            break;
        }
        case 2: // the timer, when it is due
            if (d.wake)
                d.pass(duration_cast<milliseconds>(std::max(*d.wake - d.now, Time::duration{})));
            d.tick();
            break;
        case 3:
        case 4:
            d.ask(requestOf(next()));
            break;
        case 5: // the port lost
            if (d.open) {
                d.open = false;
                d.session.lost(LockFailure{LockFailure::Kind::HungUp, {}, {}}, d.both());
                d.drive();
            }
            break;
        case 6: { // the computer's clock stepped, or the next port refused
            const std::uint8_t how = next();
            if (how & 1)
                d.refuse = true;
            else
                d.wall = d.wall.addMSecs((qint64(how) - 128) * 7919);
            break;
        }
        default:
            if (next() == 0xc1) { // the program closes
                // What has not begun is dropped; a setting under way may still answer.
                d.closed = true;
                d.session.close(d.both());
                d.drive();
            }
            break;
        }
    }
    // The lock falls silent: every request is answered, in a bounded time, the
    // session woken only when it asks.
    const std::size_t waiting = d.unanswered.size();
    const Time deadline = d.now + minutes(1) * (waiting + 1);
    for (int wakes = 0; !d.session.idle(); ++wakes) {
        const std::optional<Time> wake = d.wake;
        check(wake && *wake <= deadline && wakes < 100000);
        d.pass(duration_cast<milliseconds>(std::max(*wake - d.now, Time::duration{})) + milliseconds(1));
        d.tick();
    }
    check(d.closed || d.unanswered.empty());
    return 0;
}
