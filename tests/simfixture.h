#pragma once
// A simulated lock on a pseudo-terminal for a test to talk to.

#include "simlock.h"

#include <QString>
#include <QTest>

#include <memory>
#include <string>

Q_DECLARE_METATYPE(locksim::Options)
Q_DECLARE_METATYPE(std::string)

inline std::unique_ptr<locksim::SimLock> startSimLock(locksim::Options options = {})
{
    auto sim = std::make_unique<locksim::SimLock>(std::move(options));
    std::string error;
    if (!sim->start(&error))
        qFatal("cannot start the simulated lock: %s", error.c_str());
    return sim;
}

inline QString portOf(const locksim::SimLock &sim)
{
    return QString::fromStdString(sim.portName());
}

// Everything the lock has received so far, exactly.
inline QByteArray receivedBy(const locksim::SimLock &sim)
{
    return QByteArray::fromStdString(sim.received());
}
