#pragma once
// Every text the tool shows its user. A status message is lines joined by one LF;
// what comes from the lock or from a person is put in with visibleText(), so it
// can neither add lines nor hide what follows it.

#include "help.h"
#include "lockvalues.h"
#include "timefunctions.h"
#include "visibletext.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace Messages {

inline QString lines(const QStringList &lines) { return lines.join(QLatin1Char('\n')); }

inline const QString greeting = QStringLiteral("Tryck på ett av alternativen för att börja");
inline const QString working = QStringLiteral("Arbetar...");

inline const QString checkCable = QStringLiteral(
    "Kontrollera att kabeln är ansluten samt att batterierna inte är slut "
    "(Vaknar låset vid knapptryckning?).");
inline const QString pressCtrlP = QStringLiteral(
    "Tryck CTRL+P för att manuelt välja vilken comport som ska användas.");

inline QString lockNotFound()
{
    return lines({QStringLiteral("Kunde inte hitta lås."), checkCable, pressCtrlP});
}

inline QString openFailed(const QString &port, const QString &error)
{
    return lines({QStringLiteral("Kunde inte ansluta till enheten på ") + visibleText(port)
                      + QLatin1Char('.'),
                  QStringLiteral("Fick error: ") + visibleText(error),
                  QStringLiteral("Kontrollera att detta är korrekt comport."),
                  QStringLiteral("Kontrollera även att kabeln är ansluten samt att batterierna "
                                 "inte är slut (Vaknar låset vid knapptryckning?)."),
                  pressCtrlP});
}

// Why a connection ended, when the serial layer's own text would not say it.
inline const QString deviceHungUp = QStringLiteral("Enheten kopplades från.");
inline const QString writeFailed = QStringLiteral("Det gick inte att skriva till enheten.");
inline const QString writeTimedOut =
    QStringLiteral("Skrivningen till enheten blev inte klar inom 5 sekunder.");

inline QString connectionLost(const QString &error)
{
    return lines({QStringLiteral("Anslutningen till låset bröts."),
                  QStringLiteral("Fick error: ") + visibleText(error), checkCable, pressCtrlP});
}

// Why the lock could not be reached, in words.
inline QString failure(const LockFailure &failure)
{
    using Kind = LockFailure::Kind;
    switch (failure.kind) {
    case Kind::NoLockFound:
        return lockNotFound();
    case Kind::OpenFailed:
        return openFailed(failure.port, failure.systemText);
    case Kind::HungUp:
        return connectionLost(deviceHungUp);
    case Kind::WriteFailed:
        return connectionLost(failure.systemText.isEmpty() ? writeFailed : failure.systemText);
    case Kind::WriteTimedOut:
        return connectionLost(writeTimedOut);
    case Kind::DeviceGone:
        return connectionLost(failure.systemText);
    case Kind::GivenUp: // the program is closing: no window shows it
        break;
    }
    return connectionLost(failure.systemText);
}

inline QString lockTime(const QString &date, const QString &time)
{
    return lines({QStringLiteral("Tiden i låset är ") + visibleText(date) + QLatin1Char(' ')
                      + visibleText(time),
                  QStringLiteral("Observera att lås av typen QVA530/QVA540 ska vara inställda "
                                 "på UTC (±0)"),
                  QStringLiteral("Lås av typen QVA186 ska vara inställda på lokal tid")});
}

inline QString serialNumber(const QString &serial)
{
    return QStringLiteral("Serienummer: ") + visibleText(serial);
}

inline QString serialUnreadable()
{
    return lines({QStringLiteral("Kunde inte läsa serienumret."), checkCable});
}

inline QString clockSet(const QString &reportedTime, const QString &zone)
{
    return lines({QStringLiteral("Klockan ställd till: ") + visibleText(reportedTime),
                  QStringLiteral("Din dator har tidszonen: ") + zone});
}

inline const QString wrongTime = QStringLiteral("Fel tid i enhet");

// The help page, when it is not where the program looks for it, or when the
// system has nothing to open it with.
inline QString helpMissing()
{
    return QStringLiteral("Hittar inte hjälpen (") + Help::page + QStringLiteral(").");
}

inline QString helpNotOpened(const QString &path)
{
    return QStringLiteral("Kunde inte öppna hjälpen: ") + visibleText(QDir::toNativeSeparators(path));
}

// The status that tells the person what became of a request.
inline QString answer(const LockAnswer &answer)
{
    struct InWords {
        QString operator()(const LockTime &lockTime) const
        {
            // Asked time first, shown date first.
            return Messages::lockTime(lockTime.date, lockTime.time);
        }
        QString operator()(const SerialNumber &serial) const
        {
            return serial.number ? serialNumber(*serial.number) : serialUnreadable();
        }
        QString operator()(const ClockSetting &setting) const
        {
            return setting.accepted ? clockSet(setting.reportedTime, zoneOffset()) : wrongTime;
        }
        QString operator()(const LockFailure &lost) const { return failure(lost); }
    };
    return std::visit(InWords{}, answer);
}

} // namespace Messages
