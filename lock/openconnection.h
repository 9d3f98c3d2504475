#pragma once

#include "lockconnection.h"
#include "portlist.h"

#include <QString>

#include <optional>

class LockView;

// Among ports listed, the lock's: the first whose description names the lock's
// USB chip, else the first that calls itself a serial port.
std::optional<ListedPort> findLockPort(const QList<ListedPort> &ports);

// The lock's port among those listPorts gives, announced on standard output.
// Without one, the view's status says so and the result is empty.
std::optional<QString> getPort(LockView &view, const PortLister &listPorts = systemPorts);

// Opens the hand-entered port, or the discovered one, and keeps it in the view's
// connection. False, with the reason in the view's status, when no port opened.
// The caller holds the connection's line (the exchange), so two callers cannot
// both open it.
bool openConnection(LockView &view, const LockConnection::Exchange &exchange,
                    const PortLister &listPorts = systemPorts);
