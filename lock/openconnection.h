#pragma once

#include "lockconnection.h"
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

// Opens the hand-entered port (when manualPort is not empty) or the discovered
// one on connection. A failure says why no port opened.
std::optional<LockFailure> openConnection(LockConnection &connection, const QString &manualPort,
                                          const PortLister &listPorts = systemPorts);
