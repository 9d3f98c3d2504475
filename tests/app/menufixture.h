#pragma once
// A main view without a window and the simulated lock it talks to.

#include "lockworker.h"
#include "answers.h"
#include "diagnosticlines.h"
#include "menu.h"
#include "simfixture.h"
#include "testsupport.h"

#include <functional>
#include <memory>

class MenuFixture
{
protected:
    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<Menu> menu;

    // A main view asking the worker given, or one on the computer's own ports.
    void newMenu(LockWorker *worker = nullptr)
    {
        menu = std::make_unique<Menu>();
        if (worker)
            menu->useLock(std::make_unique<LockThread>(worker));
    }
    void tearDown()
    {
        menu.reset();
        sim.reset();
    }

    // A new simulated lock, entered as the hand-chosen port.
    void connectTo(locksim::Options options = {})
    {
        sim = startSimLock(std::move(options));
        menu->setManualPort(portOf(*sim));
    }

    // Runs an operation until the lock's answers are shown; returns the
    // diagnostic lines it said.
    QString runToEnd(const std::function<void()> &operation)
    {
        bool shown = false;
        const QString out = captureDiagnostics([&] {
            operation();
            shown = answersShown(*menu);
        });
        if (!shown)
            qWarning("the lock's answers did not reach the window in time"); // fails the test
        return out;
    }
};
