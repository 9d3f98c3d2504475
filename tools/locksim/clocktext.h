#pragma once
// The lock's clock and how it writes and reads it: "yy-mm-dd,HH:MM:SS" to set it,
// "HH:MM:SS" and "yy-mm-dd" when asked.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace locksim {

using SysClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;
// A date and time as the lock shows it, with no zone. It lives in a system_clock
// time point only to borrow calendar arithmetic: it is not UTC.
using NaiveTime = SysClock::time_point;

// "yy-mm-dd,HH:MM:SS", every field two digits, years 2000-2099 as the lock counts them.
std::optional<NaiveTime> parseClockValue(std::string_view text);

// The computer's wall clock at t as local time in the process's TZ, sub-second part kept.
NaiveTime localWallClock(SysClock::time_point t);

// "HH:MM:SS"; seconds are cut, as a clock display does: 12:00:00.999 is still 12:00:00.
std::string timeOfDayText(NaiveTime t);
// "yy-mm-dd".
std::string dateText(NaiveTime t);

// The lock's running clock: the computer's (as given, UTC or local) until set, then
// running on from the value set. It runs on the steady clock: a lock does not follow
// the computer's clock steps.
class LockClock {
public:
    void set(NaiveTime value, SteadyClock::time_point at)
    {
        m_value = value;
        m_setAt = at;
    }

    NaiveTime at(NaiveTime computerNow, SteadyClock::time_point steadyNow) const
    {
        if (!m_value)
            return computerNow;
        return *m_value + std::chrono::duration_cast<SysClock::duration>(steadyNow - m_setAt);
    }

private:
    std::optional<NaiveTime> m_value;
    SteadyClock::time_point m_setAt{};
};

} // namespace locksim
