#include "clockcomparison.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr qint64 kDay = 24 * 60 * 60;
// A clock setting is taken when it is this close, and so is the lock's clock here.
constexpr qint64 kSlackSeconds = 1;

// One way of reading the lock's date, and how to write a date that way.
struct DateReading {
    QDate date;
    QString format;
};

// The ways the lock's date can be read: yyyy-MM-dd; or, of two-digit fields,
// yy-MM-dd and dd-MM-yy, each where it is a date at all. None: the date is
// not one the comparison reads.
std::vector<DateReading> readDate(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{4}|[0-9]{2})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    std::vector<DateReading> readings;
    if (!match.hasMatch())
        return readings;
    const int first = match.captured(1).toInt(), month = match.captured(2).toInt(), last = match.captured(3).toInt();
    const auto read = [&](int year, int day, const char *format) {
        const QDate date(year, month, day);
        if (date.isValid())
            readings.push_back({date, QString::fromLatin1(format)});
    };
    if (match.capturedLength(1) == 4) {
        read(first, last, "yyyy-MM-dd");
    } else {
        read(2000 + first, last, "yy-MM-dd");
        read(2000 + last, first, "dd-MM-yy");
    }
    return readings;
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

// A clock's face, its date and time in whole seconds, counted as seconds from
// the face 1970-01-01 00:00:00 with no zone left to shift them.
qint64 faceOf(const QDate &date, const QTime &time)
{
    return QDateTime(date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() + time.msecsSinceStartOfDay() / 1000;
}

// The faces a computer's clock showed over the exchange, first to last: in
// whole seconds, cut, as the lock shows them.
struct Span {
    qint64 first;
    qint64 last;
};

// The computer's clock between two instants, as UTC or as local time. Where
// local time changes its offset in between (summer time begins or ends), the
// faces of either offset count.
std::vector<Span> spansOf(const QDateTime &from, const QDateTime &to, bool local)
{
    const auto utcSecond = [](const QDateTime &t) {
        const qint64 ms = t.toMSecsSinceEpoch();
        return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    };
    if (!local)
        return {{utcSecond(from), utcSecond(to)}};
    std::vector<Span> spans{{utcSecond(from) + from.offsetFromUtc(), utcSecond(to) + from.offsetFromUtc()}};
    if (to.offsetFromUtc() != from.offsetFromUtc())
        spans.push_back({utcSecond(from) + to.offsetFromUtc(), utcSecond(to) + to.offsetFromUtc()});
    return spans;
}

// How far ahead of a span a face is (negative: behind), from its nearest point.
qint64 beyond(qint64 face, const Span &span)
{
    return face > span.last ? face - span.last : face < span.first ? face - span.first : 0;
}

qint64 nearest(qint64 a, qint64 b)
{
    return std::abs(b) < std::abs(a) ? b : a;
}

qint64 fromFace(qint64 face, const std::vector<Span> &spans)
{
    qint64 from = beyond(face, spans.front());
    for (const Span &span : spans)
        from = nearest(from, beyond(face, span));
    return from;
}

// By the time of day alone: how far ahead (the nearer way round midnight),
// and the face the lock's time of day has nearest the span.
struct TimeOfDay {
    qint64 from;
    qint64 face;
};

TimeOfDay fromTimeOfDay(qint64 secondOfDay, const std::vector<Span> &spans)
{
    std::optional<TimeOfDay> best;
    for (const Span &span : spans) {
        qint64 ahead = (secondOfDay - span.last) % kDay; // of the span's end
        if (ahead > kDay / 2)
            ahead -= kDay;
        else if (ahead <= -kDay / 2)
            ahead += kDay;
        const qint64 face = span.last + ahead;
        const qint64 from = beyond(face, span);
        if (!best || std::abs(from) < std::abs(best->from))
            best = TimeOfDay{from, face};
    }
    return *best;
}

bool within(qint64 seconds)
{
    return std::abs(seconds) <= kSlackSeconds;
}

// A date written as the lock writes its own; where its fields read as more
// than one order, in the order no one misreads.
QString inLocksOrder(qint64 face, const std::vector<DateReading> &readings)
{
    const QDate date = QDateTime::fromSecsSinceEpoch(face, Qt::UTC).date();
    const QString written = date.toString(readings.front().format);
    for (const DateReading &reading : readings) {
        if (date.toString(reading.format) != written)
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return written;
}

} // namespace

std::optional<ClockComparison> compareClocks(const QString &lockDate, const QString &lockTime,
                                             const ExchangeClock &clock)
{
    const std::optional<QTime> time = readTime(lockTime);
    if (!time || !clock.timeCame.isValid())
        return std::nullopt;
    const QDateTime &came = clock.timeCame;
    const QDateTime asked = clock.timeAsked.isValid() && clock.timeAsked <= came ? clock.timeAsked : came;
    const QDateTime dateCame = clock.dateCame.isValid() && clock.dateCame >= came ? clock.dateCame : came;
    const qint64 secondOfDay = time->msecsSinceStartOfDay() / 1000;

    std::vector<DateReading> readings = readDate(lockDate);
    // The lock read its date after its time, by dateCame: where its clock may
    // have passed midnight in between (its second under way when Time? came
    // to it, and all the exchange after), the date may be the next day's, and
    // tells nothing of the time's day.
    if ((secondOfDay + 1) * 1000 + asked.msecsTo(dateCame) > kDay * 1000)
        readings.clear();

    const std::vector<Span> utc = spansOf(asked, came, false);
    const std::vector<Span> local = spansOf(asked, came, true);
    const TimeOfDay utcDay = fromTimeOfDay(secondOfDay, utc);
    const TimeOfDay localDay = fromTimeOfDay(secondOfDay, local);

    // How far the lock is from each clock by each reading of its date; with
    // none, by its time of day alone.
    struct From {
        qint64 utc;
        qint64 local;
    };
    std::vector<From> byReading;
    for (const DateReading &reading : readings) {
        const qint64 face = faceOf(reading.date, *time);
        byReading.push_back({fromFace(face, utc), fromFace(face, local)});
    }
    if (readings.empty())
        byReading.push_back({utcDay.from, localDay.from});
    const auto fitting = [&](auto fits) {
        const auto found = std::find_if(byReading.begin(), byReading.end(), fits);
        return found != byReading.end() ? std::optional(*found) : std::nullopt;
    };
    // On neither clock by any reading, the distances are the reading's that
    // comes nearest: the lock is at least that far off, and is to be set
    // whichever it means.
    const From nearestReading = *std::min_element(byReading.begin(), byReading.end(), [](const From &a, const From &b) {
        return std::min(std::abs(a.utc), std::abs(a.local)) < std::min(std::abs(b.utc), std::abs(b.local));
    });

    using Kind = ClockComparison::Kind;
    const auto compared = [](Kind kind, const From &from) { return ClockComparison{kind, from.utc, from.local, {}}; };
    const auto otherDay = [&](Kind kind, const TimeOfDay &day) {
        ClockComparison comparison = compared(kind, nearestReading);
        comparison.rightDate = inLocksOrder(day.face, readings);
        return comparison;
    };
    const bool dated = !readings.empty();
    const bool localIsUtc = asked.offsetFromUtc() == 0 && came.offsetFromUtc() == 0;
    if (localIsUtc) {
        if (const auto on = fitting([](const From &f) { return within(f.utc); }))
            return compared(Kind::Same, *on);
        if (dated && within(utcDay.from))
            return otherDay(Kind::SameOtherDay, utcDay);
        return compared(Kind::SameNeither, nearestReading);
    }
    if (const auto on = fitting([](const From &f) { return within(f.utc); }))
        return compared(Kind::Utc, *on);
    if (const auto on = fitting([](const From &f) { return within(f.local); }))
        return compared(Kind::Local, *on);
    if (dated && within(utcDay.from))
        return otherDay(Kind::UtcOtherDay, utcDay);
    if (dated && within(localDay.from))
        return otherDay(Kind::LocalOtherDay, localDay);
    return compared(Kind::Neither, nearestReading);
}
