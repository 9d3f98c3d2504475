#pragma once
// How the lock's clock stands against the computer's when it answered Time?:
// on UTC, as QVA530/QVA540 keep it; on local time, as QVA186 keeps it; or how
// far from each. The words are Messages::clockComparison()'s.

#include <QDateTime>
#include <QString>

#include <optional>

struct ClockComparison {
    // "Within" is within a second, as a clock setting is taken.
    enum class Kind {
        Utc,         // within a second of UTC
        Local,       // within a second of local time
        UtcOtherDay, // within a second of UTC's time of day, on another date
        LocalOtherDay,
        Neither,
        // The computer's local time is UTC now: which the lock keeps cannot be told.
        Same,
        SameOtherDay,
        SameNeither,
    };
    Kind kind = Kind::Neither;
    qint64 fromUtc = 0;   // seconds the lock is ahead of UTC (negative: behind)
    qint64 fromLocal = 0; // and of local time
    // The OtherDay kinds: the date the lock's time of day falls on by the
    // computer's clock, written as the lock wrote its own, or as yyyy-MM-dd
    // where the lock's order of fields cannot be told.
    QString rightDate;
};

// The computer's clock over one exchange with the lock, each instant as the
// computer shows it in local time (toLocalTime(), or a zone's). The lock read
// its clock somewhere between timeAsked and timeCame, and its date after that,
// by dateCame.
struct ExchangeClock {
    QDateTime timeAsked; // Time? written; invalid: not known, taken as timeCame
    QDateTime timeCame;  // its answer came; invalid: no clock to compare with
    QDateTime dateCame;  // the answer to Date? came; invalid: taken as timeCame
};

// The lock's date and time as it gave them against the computer's clock over
// the exchange, in UTC and in local time. The lock is on a clock when its time
// is within a second of that clock anywhere between Time? and its answer; how
// far off it is, when it is on neither, is counted from the nearest point of
// that span. nullopt when there is nothing to compare: no time of day
// "HH:mm:ss" from the lock, or no clock. The date counts where it is written
// yyyy-MM-dd, or in two-digit fields read yy-MM-dd or dd-MM-yy (years 2000 to
// 2099, as the lock is set), and is wrong only when no reading of it fits. Any
// other date, or none, or a date the lock may have read after its midnight had
// passed its time of day, and only the time of day counts, the nearer way
// round midnight.
std::optional<ClockComparison> compareClocks(const QString &lockDate, const QString &lockTime,
                                             const ExchangeClock &clock);
