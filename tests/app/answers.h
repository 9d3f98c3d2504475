#pragma once
// Waiting, as a person would, for the lock's answers to reach the window.

#include "menu.h"

#include <QTest>

// Turns the event loop until everything asked of the lock has been answered
// and the answers shown; false when that took longer than timeoutMs.
[[nodiscard]] inline bool answersShown(const Menu &menu, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&] { return !menu.busy(); }, timeoutMs);
}
