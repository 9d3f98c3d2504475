#pragma once

#include "portlist.h"

#include <QString>

#include <optional>

// Among ports listed, the lock's: the first whose description names the lock's
// USB chip, else the first that calls itself a serial port. A Bluetooth link is
// never the lock's cable.
std::optional<ListedPort> findLockPort(const QList<ListedPort> &ports);

// The lock's port among those listPorts gives, announced on standard output;
// nullopt when there is none.
std::optional<QString> getPort(const PortLister &listPorts = systemPorts);
