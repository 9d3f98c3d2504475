#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// The computer's clock, as an instant. Tests set their own; nullptr restores the real one.
using Clock = std::function<QDateTime()>;
void setClock(Clock clock);

// Now, in UTC or in the computer's local time.
QDateTime getTime(bool utc);
// getTime(utc) as the lock takes it, "yy-MM-dd,HH:mm:ss"; the fraction is cut, not rounded.
QString getFormattedTime(bool utc);
// True when msg is the time of day ("HH:mm:ss") now, a second ago or a second
// ahead; only the time of day counts, so 00:00:00 matches 23:59:59. Writes msg
// and the time now to standard output, one line each.
bool withinTimeSlack(const QString &msg, bool utc);
// The computer's offset from UTC now, as "+hhmm" or "-hhmm".
QString zoneOffset();
// Sleeps until the computer's clock starts its next whole second (at once when
// it has just started one), so that a time read then has no fraction to lose.
void waitForNextSecond();
