/*
 * Settles on one port name and tries it once, passing back the connection's own result unchanged.
 */
#include "openconnection.h"

#include "discovery.h"

std::optional<LockFailure> openConnection(LockConnection &connection, const QString &manualPort,
                                          const PortLister &listPorts)
{
    // A hand-entered name skips discovery, and nothing falls back to it if that port fails to
    // open.
    const std::optional<QString> lockport = manualPort.isEmpty() ? getPort(listPorts) : manualPort;
    if (!lockport)
        return LockFailure{LockFailure::Kind::NoLockFound, {}, {}};
    return connection.open(*lockport);
}
