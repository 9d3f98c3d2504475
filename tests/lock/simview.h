#pragma once
// A view without a window, connected through its hand-entered port to a new
// simulated lock.

#include "fakeview.h"
#include "openconnection.h"
#include "simfixture.h"

#include <QTest>

#include <memory>

class SimViewFixture
{
protected:
    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<FakeView> view;

    void connectTo(locksim::Options options = {})
    {
        sim = startSimLock(std::move(options));
        view = std::make_unique<FakeView>();
        view->port = portOf(*sim);
        const auto exchange = view->ser().beginExchange();
        QVERIFY(openConnection(*view, exchange, view->lister()));
    }

    void tearDown()
    {
        view.reset();
        sim.reset();
    }
};
