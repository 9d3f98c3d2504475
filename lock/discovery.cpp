#include "discovery.h"

#include "diagnostics.h"

#include <QStringList>

#include <algorithm>

namespace {

// The lock's own USB chip names itself; a generic serial adapter only says what it is.
const QStringList kLockMarkers = {QStringLiteral("Bossa"), QStringLiteral("AT91")};
// Case matters: these six forms and no other mixes.
const QStringList kSerialMarkers = {
    QStringLiteral("Seriell"), QStringLiteral("seriell"), QStringLiteral("SERIELL"),
    QStringLiteral("Serial"),  QStringLiteral("serial"),  QStringLiteral("SERIAL"),
};

// Windows makes a serial port for each paired Bluetooth device (phone, headset,
// scanner): "Standard Serial over Bluetooth link", "Standardseriell över
// Bluetooth-länk". Its description holds a serial marker, and Windows may list it
// before the lock on its own driver ("USB Serial Device"), so it is passed over.
// Qt gives no instance id (BTHENUM\...) to tell it by, only the description,
// which names Bluetooth in English and Swedish Windows alike.
bool isBluetoothLink(const QString &description)
{
    return description.contains(QStringLiteral("Bluetooth"), Qt::CaseInsensitive);
}

bool mentionsAny(const QString &description, const QStringList &markers)
{
    return std::any_of(markers.cbegin(), markers.cend(), [&](const QString &marker) {
        return description.contains(marker, Qt::CaseSensitive);
    });
}

} // namespace

std::optional<ListedPort> findLockPort(const QList<ListedPort> &ports)
{
    for (const QStringList *markers : {&kLockMarkers, &kSerialMarkers}) {
        for (const ListedPort &port : ports) {
            if (!isBluetoothLink(port.description) && mentionsAny(port.description, *markers))
                return port;
        }
    }
    return std::nullopt;
}

std::optional<QString> getPort(const PortLister &listPorts)
{
    const std::optional<ListedPort> port = findLockPort(listPorts());
    if (!port)
        return std::nullopt;
    diagnosticLine(QStringLiteral("Found lock on port: ") + port->port_no);
    return port->port_no;
}
