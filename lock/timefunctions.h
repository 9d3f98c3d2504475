#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>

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

// Sleeps for a span measured by a steady clock.
using SleepFor = std::function<void(std::chrono::milliseconds)>;
void steadySleep(std::chrono::milliseconds span);
// Sleeps until the computer's clock starts its next whole second (at once when
// it has just started one), so that a time read then has no fraction to lose.
// Never sleeps more than one second in all, however the clock is stepped.
void waitForNextSecond(const Clock &clock = systemNow, const SleepFor &sleep = steadySleep);
