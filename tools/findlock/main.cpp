// findlock: looks for a lock's port the way Ombrix does and prints what it finds,
// in the line Ombrix prints. Exits 0 when a port was found, 1 when none. Used by
// scripts/run.sh to decide whether to start the simulated lock.

#include "diagnostics.h"
#include "discovery.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    printDiagnostics();
    if (!getPort()) {
        std::fprintf(stderr, "No lock's port found.\n");
        return 1;
    }
    return 0;
}
