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
    // computer's clock, written as the lock wrote its own.
    QString rightDate;
};

// The lock's date and time as it gave them against the computer's clock when
// it answered, in UTC and in local time (one instant). nullopt when there is
// nothing to compare: no time of day "HH:mm:ss" from the lock, or no clock. The
// date counts only where it is written yyyy-MM-dd or yy-MM-dd (years 2000 to
// 2099, as the lock is set); any other date, or none, and only the time of
// day counts, the nearer way round midnight.
std::optional<ClockComparison> compareClocks(const QString &lockDate, const QString &lockTime,
                                             const QDateTime &utc, const QDateTime &local);
