#include "clockcomparison.h"

#include <QRegularExpression>

#include <cstdlib>

namespace {

constexpr qint64 kDay = 24 * 60 * 60;
// A clock setting is taken when it is this close, and so is the lock's clock here.
constexpr qint64 kSlackSeconds = 1;

struct LockDate {
    QDate date;
    QString format; // how the lock writes it, to write the computer's the same way
};

std::optional<LockDate> readDate(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{4}|[0-9]{2})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool shortYear = match.capturedLength(1) == 2;
    const QDate date(match.captured(1).toInt() + (shortYear ? 2000 : 0), match.captured(2).toInt(),
                     match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    return LockDate{date, shortYear ? QStringLiteral("yy-MM-dd") : QStringLiteral("yyyy-MM-dd")};
}

std::optional<QTime> readTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{2}):([0-9]{2}):([0-9]{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// A clock's face: its date and time in whole seconds, as the lock shows them
// (cut, not rounded), with no zone left to shift them.
QDateTime face(const QDate &date, const QTime &time)
{
    return QDateTime(date, QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
}

struct Offset {
    qint64 total;     // with the date, where the lock's counts
    qint64 timeOfDay; // the nearer way round midnight
};

Offset offset(const std::optional<LockDate> &lockDate, const QTime &lockTime, const QDateTime &computer)
{
    const QDateTime computerFace = face(computer.date(), computer.time());
    const QDateTime lockFace = face(lockDate ? lockDate->date : computerFace.date(), lockTime);
    const qint64 total = computerFace.secsTo(lockFace);
    qint64 timeOfDay = total % kDay;
    if (timeOfDay > kDay / 2)
        timeOfDay -= kDay;
    else if (timeOfDay <= -kDay / 2)
        timeOfDay += kDay;
    return {lockDate ? total : timeOfDay, timeOfDay};
}

bool within(qint64 seconds)
{
    return std::abs(seconds) <= kSlackSeconds;
}

} // namespace

std::optional<ClockComparison> compareClocks(const QString &lockDate, const QString &lockTime,
                                             const QDateTime &utc, const QDateTime &local)
{
    const std::optional<QTime> time = readTime(lockTime);
    if (!time || !utc.isValid() || !local.isValid())
        return std::nullopt;
    const std::optional<LockDate> date = readDate(lockDate);
    const Offset fromUtc = offset(date, *time, utc);
    const Offset fromLocal = offset(date, *time, local);
    using Kind = ClockComparison::Kind;
    ClockComparison comparison{Kind::Neither, fromUtc.total, fromLocal.total, {}};
    // The date the lock's time of day falls on by the computer's clock: the
    // one it should show.
    const auto otherDay = [&](Kind kind, const QDateTime &computer, const Offset &from) {
        comparison.kind = kind;
        const QDateTime lockShouldShow = face(computer.date(), computer.time()).addSecs(from.timeOfDay);
        comparison.rightDate = lockShouldShow.date().toString(date->format);
    };
    if (face(utc.date(), utc.time()) == face(local.date(), local.time())) {
        if (within(fromUtc.total))
            comparison.kind = Kind::Same;
        else if (date && within(fromUtc.timeOfDay))
            otherDay(Kind::SameOtherDay, utc, fromUtc);
        else
            comparison.kind = Kind::SameNeither;
    } else if (within(fromUtc.total)) {
        comparison.kind = Kind::Utc;
    } else if (within(fromLocal.total)) {
        comparison.kind = Kind::Local;
    } else if (date && within(fromUtc.timeOfDay)) {
        otherDay(Kind::UtcOtherDay, utc, fromUtc);
    } else if (date && within(fromLocal.timeOfDay)) {
        otherDay(Kind::LocalOtherDay, local, fromLocal);
    }
    return comparison;
}
