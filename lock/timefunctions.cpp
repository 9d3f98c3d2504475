#include "timefunctions.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::mutex clockMutex;
Clock &clockSource()
{
    static Clock clock;
    return clock;
}

QDateTime now()
{
    std::lock_guard lock(clockMutex);
    return clockSource() ? clockSource()() : QDateTime::currentDateTimeUtc();
}

const QString kTimeOfDay = QStringLiteral("HH:mm:ss");

} // namespace

void setClock(Clock clock)
{
    std::lock_guard lock(clockMutex);
    clockSource() = std::move(clock);
}

QDateTime getTime(bool utc)
{
    const QDateTime instant = now();
    return utc ? instant.toUTC() : instant.toLocalTime();
}

QString getFormattedTime(bool utc)
{
    return getTime(utc).toString(QStringLiteral("yy-MM-dd,HH:mm:ss"));
}

bool withinTimeSlack(const QString &msg, bool utc)
{
    std::printf("%s\n%s\n", msg.toUtf8().constData(),
                getTime(utc).toString(kTimeOfDay).toUtf8().constData());
    std::fflush(stdout);
    for (int shift : {-1, 0, 1}) {
        if (msg == getTime(utc).addSecs(shift).toString(kTimeOfDay))
            return true;
    }
    return false;
}

QString zoneOffset()
{
    const int seconds = getTime(false).offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void waitForNextSecond()
{
    const QDateTime start = now();
    if (start.time().msec() == 0)
        return;
    const QDateTime target = start.addMSecs(1000 - start.time().msec());
    // Sleeping can end a hair early by the wall clock (it is slewed, the sleep is
    // not); a few more short sleeps cover that, and the bound keeps a clock that
    // stands still from keeping us here.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 left = now().msecsTo(target);
        if (left <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
    }
}
