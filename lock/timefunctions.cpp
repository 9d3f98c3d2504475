#include "timefunctions.h"

#include "diagnostics.h"

#include <algorithm>
#include <cstdlib>

namespace {
const QString kTimeOfDay = QStringLiteral("HH:mm:ss");
} // namespace

QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

QDateTime getTime(Family family, const Clock &clock)
{
    const QDateTime instant = clock();
    return family == Family::Utc ? instant.toUTC() : instant.toLocalTime();
}

QString getFormattedTime(Family family, const Clock &clock)
{
    return getTime(family, clock).toString(QStringLiteral("yy-MM-dd,HH:mm:ss"));
}

bool withinTimeSlack(const QString &msg, Family family, const Clock &clock)
{
    diagnosticLine(msg);
    diagnosticLine(getTime(family, clock).toString(kTimeOfDay));
    for (int shift : {-1, 0, 1}) {
        if (msg == getTime(family, clock).addSecs(shift).toString(kTimeOfDay))
            return true;
    }
    return false;
}

QString zoneOffset(const Clock &clock)
{
    const int seconds = getTime(Family::Local, clock).offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<std::chrono::milliseconds> NextSecondWait::next()
{
    using std::chrono::milliseconds;
    const int nowMs = m_clock().time().msec();
    switch (m_round++) {
    case 0:
        if (nowMs == 0)
            return std::nullopt;
        m_first = 1000 - nowMs;
        return milliseconds(m_first);
    case 1:
        // The timer is steady and the computer's clock may be slewed, so it can
        // end a hair before the second by that clock; top up what is missing,
        // never past one second in all. A clock stepped meanwhile gets no more.
        if (nowMs >= 900)
            return milliseconds(std::min(1000 - nowMs, 1000 - m_first));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}
