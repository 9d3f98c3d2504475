#pragma once
// The one loop that drives a LockSession, for the lock worker and for the
// tests' virtual lock alike: each step the session says is carried out, in
// order, until it says no more (a step may bring more: an answer lets the next
// request begin); then the driver is told when to wake the session next.
//
// A driver has carryOut() for each kind of step (LockSession::Connect, Write
// and Answer) and wakeAt(std::optional<LockSession::Time>): nullopt, no wake-up.

#include "locksession.h"

#include <variant>

template <typename Driver>
void driveSession(LockSession &session, Driver &driver)
{
    for (auto steps = session.takeSteps(); !steps.empty(); steps = session.takeSteps()) {
        for (const LockSession::Step &step : steps)
            std::visit([&driver](const auto &what) { driver.carryOut(what); }, step);
    }
    driver.wakeAt(session.wakeAt());
}
