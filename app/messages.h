#pragma once
// Every text the tool shows its user. A status message is lines joined by one LF;
// what comes from the lock or from a person is put in with visibleText(), so it
// can neither add lines nor hide what follows it.

#include "clockcomparison.h"
#include "help.h"
#include "lockvalues.h"
#include "timefunctions.h"
#include "visibletext.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <cstdlib>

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

// How far the lock's clock is from one of the computer's: "på sekunden", or
// for instance "1 h 0 min 3 s före" (ahead) or "3 s efter" (behind).
inline QString clockDifference(qint64 seconds)
{
    if (seconds == 0)
        return QStringLiteral("på sekunden");
    const qint64 size = std::abs(seconds);
    const qint64 days = size / (24 * 3600), hours = size / 3600 % 24, minutes = size / 60 % 60;
    QStringList parts;
    if (days > 0)
        parts.append(QStringLiteral("%1 dygn").arg(days));
    if (days > 0 || hours > 0)
        parts.append(QStringLiteral("%1 h").arg(hours));
    if (days > 0 || hours > 0 || minutes > 0)
        parts.append(QStringLiteral("%1 min").arg(minutes));
    parts.append(QStringLiteral("%1 s").arg(size % 60));
    parts.append(seconds > 0 ? QStringLiteral("före") : QStringLiteral("efter"));
    return parts.join(QLatin1Char(' '));
}

// The fourth line of the lock's time, by what its clock keeps (clockcomparison.h).
inline const QString setForYourType = QStringLiteral("Ställ klockan med knappen för låsets typ.");
inline const QString cannotTellFamilies = QStringLiteral(
    "Datorns lokala tid är UTC just nu: det går inte att se om låset är ställt för QVA530/QVA540 "
    "eller QVA186.");

inline QString keepsUtc(const QString &difference)
{
    return QStringLiteral("Låset går på UTC (") + difference
        + QStringLiteral("): rätt för QVA530/QVA540, fel för QVA186.");
}

inline QString keepsLocal(const QString &difference)
{
    return QStringLiteral("Låset går på lokal tid (") + difference
        + QStringLiteral("): rätt för QVA186, fel för QVA530/QVA540.");
}

inline QString keepsUtcOtherDay(const QString &rightDate)
{
    return QStringLiteral("Låset går på UTC men har fel datum: det ska vara ") + rightDate
        + QStringLiteral(". ") + setForYourType;
}

inline QString keepsLocalOtherDay(const QString &rightDate)
{
    return QStringLiteral("Låset går på lokal tid men har fel datum: det ska vara ") + rightDate
        + QStringLiteral(". ") + setForYourType;
}

inline QString keepsNeither(const QString &fromUtc, const QString &fromLocal)
{
    return QStringLiteral("Låset går varken på UTC eller lokal tid: ") + fromUtc
        + QStringLiteral(" UTC och ") + fromLocal + QStringLiteral(" lokal tid. ") + setForYourType;
}

inline QString keepsSame(const QString &difference)
{
    return QStringLiteral("Låset går som datorns klocka (") + difference + QStringLiteral("). ")
        + cannotTellFamilies;
}

inline QString keepsSameOtherDay(const QString &rightDate)
{
    return QStringLiteral("Låset går som datorns klocka men har fel datum: det ska vara ") + rightDate
        + QStringLiteral(". ") + cannotTellFamilies;
}

inline QString keepsSameNeither(const QString &difference)
{
    return QStringLiteral("Låset går ") + difference + QStringLiteral(" datorns klocka. ")
        + cannotTellFamilies;
}

inline QString clockComparison(const ClockComparison &comparison)
{
    using Kind = ClockComparison::Kind;
    const QString fromUtc = clockDifference(comparison.fromUtc);
    switch (comparison.kind) {
    case Kind::Utc:
        return keepsUtc(fromUtc);
    case Kind::Local:
        return keepsLocal(clockDifference(comparison.fromLocal));
    case Kind::UtcOtherDay:
        return keepsUtcOtherDay(comparison.rightDate);
    case Kind::LocalOtherDay:
        return keepsLocalOtherDay(comparison.rightDate);
    case Kind::Neither:
        return keepsNeither(fromUtc, clockDifference(comparison.fromLocal));
    case Kind::Same:
        return keepsSame(fromUtc);
    case Kind::SameOtherDay:
        return keepsSameOtherDay(comparison.rightDate);
    case Kind::SameNeither:
        return keepsSameNeither(fromUtc);
    }
    return {};
}

// The lock's date and time, and two notes on which clock each family keeps.
// Given the computer's clock over the exchange, a fourth line says which of
// the two the lock's clock keeps, where the lock gave a time of day to compare.
inline QString lockTime(const QString &date, const QString &time, const ExchangeClock &clock = {})
{
    QStringList shown{QStringLiteral("Tiden i låset är ") + visibleText(date) + QLatin1Char(' ')
                          + visibleText(time),
                      QStringLiteral("Observera att lås av typen QVA530/QVA540 ska vara inställda "
                                     "på UTC (±0)"),
                      QStringLiteral("Lås av typen QVA186 ska vara inställda på lokal tid")};
    if (const std::optional<ClockComparison> comparison = compareClocks(date, time, clock))
        shown.append(clockComparison(*comparison));
    return lines(shown);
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

// The lock did not answer the time asked before the set commands: it may be
// asleep, and nothing was sent to set it.
inline QString notSetAsleep()
{
    return lines({QStringLiteral("Låset svarade inte, så klockan ställdes inte."),
                  QStringLiteral("Väck låset med en knapptryckning och tryck på samma knapp igen.")});
}

inline const QString wrongTime = QStringLiteral("Fel tid i enhet");

// A clock setting whose read-back the lock never answered: its clock was not read.
inline QString wrongTimeUnanswered()
{
    return lines({wrongTime, QStringLiteral("Låset svarade inte. ") + checkCable});
}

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
            return Messages::lockTime(lockTime.date, lockTime.time,
                                      {lockTime.computerTimeAsked.toLocalTime(), lockTime.computerTime.toLocalTime(),
                                       lockTime.computerDateCame.toLocalTime()});
        }
        QString operator()(const SerialNumber &serial) const
        {
            return serial.number ? serialNumber(*serial.number) : serialUnreadable();
        }
        QString operator()(const ClockSetting &setting) const
        {
            if (!setting.woke)
                return notSetAsleep();
            if (setting.accepted)
                return clockSet(setting.reportedTime, zoneOffset());
            return setting.answered ? wrongTime : wrongTimeUnanswered();
        }
        QString operator()(const LockFailure &lost) const { return failure(lost); }
    };
    return std::visit(InWords{}, answer);
}

} // namespace Messages
