#pragma once
// A main view without a window and the simulated lock it talks to.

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

    void newMenu() { menu = std::make_unique<Menu>(); }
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

    // Runs an operation to its end, workers included, with their changes
    // delivered to the view; returns what it wrote to standard output.
    QString runToEnd(const std::function<void()> &operation)
    {
        const QString out = captureStdout([&] {
            operation();
            menu->waitForWorkers();
        });
        QCoreApplication::sendPostedEvents();
        return out;
    }
};
