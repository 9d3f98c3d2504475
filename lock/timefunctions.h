#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The computer's clock, as an instant. Every function below reads the real one
// unless it is given another (tests give fixed or stepping clocks).
using Clock = std::function<QDateTime()>;
QDateTime systemNow();

// Now, in UTC or in the computer's local time.
QDateTime getTime(bool utc, const Clock &clock = systemNow);
// getTime(utc) as the lock takes it, "yy-MM-dd,HH:mm:ss"; the fraction is cut, not rounded.
QString getFormattedTime(bool utc, const Clock &clock = systemNow);
// True when msg is the time of day ("HH:mm:ss") now, a second ago or a second
// ahead; only the time of day counts, so 00:00:00 matches 23:59:59. Writes msg
// and the time now to standard output, one line each.
bool withinTimeSlack(const QString &msg, bool utc, const Clock &clock = systemNow);
// The computer's offset from UTC now, as "+hhmm" or "-hhmm".
QString zoneOffset(const Clock &clock = systemNow);

// The wait before a clock setting, until the computer's clock starts its next
// whole second (none when it has just started one), so that a time read then
// has no fraction to lose. The waiting itself is the caller's (a timer): next()
// gives each span to wait in turn, and nullopt once the second has begun.
// Never more than one second in all, however the clock is stepped.
class NextSecondWait
{
public:
    explicit NextSecondWait(Clock clock = systemNow) : m_clock(std::move(clock)) { }
    std::optional<std::chrono::milliseconds> next();

private:
    Clock m_clock;
    int m_round = 0;
    int m_first = 0;
};
