#include "portlist.h"

#include <QSerialPortInfo>

QList<ListedPort> systemPorts()
{
    QList<ListedPort> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        // Windows opens ports by their short name (COM3); elsewhere the device path
        // (/dev/ttyACM0) is what a user would type and what opens the port.
#ifdef Q_OS_WIN
        const QString name = info.portName();
#else
        const QString name = info.systemLocation();
#endif
        QString address;
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            address = QStringLiteral("USB VID:PID=%1:%2")
                          .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                          .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                          .toUpper();
        ports.append({name, info.description(), address});
    }
    return ports;
}
