/*
 * Converts between the lock's written clock values and time points without a zone. parseClockValue
 * reads the text for setting a clock, localWallClock makes such a time point from the computer's
 * clock, and timeOfDayText and dateText write its two halves.
 */
#include "clocktext.h"

#include <cstdio>
#include <ctime>

namespace locksim {

std::optional<NaiveTime> parseClockValue(std::string_view text)
{
    constexpr std::string_view shape = "00-00-00,00:00:00";
    if (text.size() != shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 0 in shape stands for any digit and other characters for themselves, which lets field
        // read at fixed offsets.
        if (shape[i] == '0' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    const auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    using namespace std::chrono;
    const year_month_day date{year{2000 + field(0)}, month{unsigned(field(3))},
                              day{unsigned(field(6))}};
    // ok() refuses days the month lacks: 23-02-29 fails, 24-02-29 passes.
    if (!date.ok() || field(9) > 23 || field(12) > 59 || field(15) > 59)
        return std::nullopt;
    return NaiveTime{sys_days{date}} + hours{field(9)} + minutes{field(12)} + seconds{field(15)};
}

NaiveTime localWallClock(SysClock::time_point t)
{
    using namespace std::chrono;
    // floor rather than a cast, so that t - whole is not negative before 1970 either.
    const auto whole = floor<seconds>(t);
    const std::time_t asTimeT = whole.time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&asTimeT, &local);
    const year_month_day date{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                              day{unsigned(local.tm_mday)}};
    return NaiveTime{sys_days{date}} + hours{local.tm_hour} + minutes{local.tm_min}
        + seconds{local.tm_sec} + (t - whole);
}

std::string timeOfDayText(NaiveTime t)
{
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const hh_mm_ss hms{secs - floor<days>(secs)};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
    return text;
}

std::string dateText(NaiveTime t)
{
    using namespace std::chrono;
    const year_month_day date{floor<days>(t)};
    char text[16];
    // Adding 100 keeps the remainder from being negative: year -1 gives 99.
    std::snprintf(text, sizeof text, "%02d-%02u-%02u", (int(date.year()) % 100 + 100) % 100,
                  unsigned(date.month()), unsigned(date.day()));
    return text;
}

} // namespace locksim
