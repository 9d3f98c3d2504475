#pragma once

#include "lockconnection.h"
#include "portlist.h"

#include <QString>

#include <optional>

// Opens the hand-entered port (when manualPort is not empty) or the one
// discovery finds among those listPorts gives (getPort()) on connection. A
// failure says why no port opened.
std::optional<LockFailure> openConnection(LockConnection &connection, const QString &manualPort,
                                          const PortLister &listPorts = systemPorts);
