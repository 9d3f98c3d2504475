// listports: prints the serial ports as Ombrix's port discovery sees them, one
// per line: the name it opens, the description it matches on, the hardware id,
// separated by tabs. The end-to-end suite runs it beside the program, on Linux and
// under Wine, to record what discovery had to go on; in UTF-8 on both.

#include "portlist.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QList<ListedPort> ports = systemPorts();
    for (const ListedPort &port : ports)
        std::printf("%s\t%s\t%s\n", port.port_no.toUtf8().constData(), port.description.toUtf8().constData(),
                    port.address.toUtf8().constData());
    return 0;
}
