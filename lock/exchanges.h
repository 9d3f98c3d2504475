#pragma once
// The lock's exchanges: each runs on an open connection and gives back what
// the lock said, or why the connection ended. Making sure a connection is open,
// and telling the person, is the caller's part.

#include "lockconnection.h"
#include "timefunctions.h"

#include <QMetaType>
#include <QString>

#include <optional>

// The two families of lock: the first keeps UTC with its LightSaveFunc off
// (QVA530, QVA540), the second local time with it on (QVA186).
enum class Family { Utc, Local };

struct LockTime {
    QString date;
    QString time;
};
// "Time?" then "Date?".
LockResult<LockTime> readLockTime(LockConnection &ser);

struct SerialNumber {
    std::optional<QString> number; // nullopt: the reply held none
};
// "SerNo?".
LockResult<SerialNumber> readSerialNumber(LockConnection &ser);

struct ClockSetting {
    QString reportedTime;  // what the lock said its time was, read back
    bool accepted = false; // within a second of the computer's clock
};
// Sets the lock's LightSaveFunc and clock for its family from the computer's
// clock, reads the time back and checks it. Best begun just as a second begins
// (see NextSecondWait): the lock keeps whole seconds; and only once no time can
// still come for a command before it (LockConnection::untilSettled()), so that
// the time read back is the answer to its own Time?.
LockResult<ClockSetting> runClockSetting(LockConnection &ser, Family family, const Clock &clock = systemNow);
