// findlock: looks for a lock's port the way Ombrix does and prints what it finds.
// Exits 0 when a port was found, 1 when none. Used by scripts/run.sh to decide
// whether to start the simulated lock.

#include "messages.h"
#include "openconnection.h"
#include "protocol.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const std::optional<ListedPort> port = findLockPort(systemPorts());
    if (!port) {
        std::fprintf(stderr, "%s\n", Messages::lockNotFound().toUtf8().constData());
        return 1;
    }
    std::printf("Found lock on port: %s\n", visibleText(port->port_no).toUtf8().constData());
    return 0;
}
