#pragma once

#include "lockvalues.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The computer's clock, as an instant. Every function below reads the real one
// unless it is given another (tests give fixed or stepping clocks).
using Clock = std::function<QDateTime()>;
QDateTime systemNow();

// Now, as a lock of the family keeps it: in UTC, or in the computer's local time.
QDateTime getTime(Family family, const Clock &clock = systemNow);
// getTime(family) as the lock takes it, "yy-MM-dd,HH:mm:ss"; the fraction is cut, not rounded.
QString getFormattedTime(Family family, const Clock &clock = systemNow);
// True when msg is the time of day ("HH:mm:ss") now, a second ago or a second
// ahead; only the time of day counts, so 00:00:00 matches 23:59:59. Says msg
// and the time now as two diagnostic lines (diagnostics.h).
bool withinTimeSlack(const QString &msg, Family family, const Clock &clock = systemNow);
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
