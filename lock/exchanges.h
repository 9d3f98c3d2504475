#pragma once
// The lock's exchanges: each runs on a line its caller holds and gives back
// what the lock said, or why the connection ended. Making sure a connection is
// open, and telling the user, is the caller's part.

#include "lockconnection.h"
#include "timefunctions.h"

#include <QString>

#include <optional>
#include <variant>

// The two families of lock: the first keeps UTC with its LightSaveFunc off
// (QVA530, QVA540), the second local time with it on (QVA186).
enum class Family { Utc, Local };

// The connection ended during the exchange; the reason is in words for the status.
struct ConnectionLost {
    QString reason;
};
template <typename T>
using Outcome = std::variant<T, ConnectionLost>;

struct LockTime {
    QString date;
    QString time;
};
// "Time?" then "Date?".
Outcome<LockTime> readLockTime(LockConnection &ser, const LockConnection::Exchange &exchange);

// "SerNo?": the serial number, or nullopt when the reply held none.
Outcome<std::optional<QString>> readSerialNumber(LockConnection &ser,
                                                 const LockConnection::Exchange &exchange);

struct ClockSetting {
    QString reportedTime; // what the lock said its time was, read back
    bool accepted = false; // within a second of the computer's clock
};
// Sets the lock's LightSaveFunc and clock for its family from the computer's
// clock, reads the time back and checks it. Best begun just as a second begins
// (see waitForNextSecond()): the lock keeps whole seconds.
Outcome<ClockSetting> runClockSetting(LockConnection &ser, const LockConnection::Exchange &exchange,
                                      Family family, const Clock &clock = systemNow);
