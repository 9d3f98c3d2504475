#pragma once

#include <QList>
#include <QString>

#include <functional>

// One serial port as the platform lists it.
struct ListedPort {
    QString port_no;      // the name it is opened by: COMn on Windows, a device path elsewhere
    QString description;  // the driver's or the USB device's human-readable text
    QString address;      // hardware id; informative only
};

using PortLister = std::function<QList<ListedPort>()>;

// The ports present, in the platform's order. A listing that fails yields no ports.
QList<ListedPort> systemPorts();
