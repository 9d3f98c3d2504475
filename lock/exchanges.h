#pragma once
// The lock's exchanges: each runs on an open connection and gives back what
// the lock said, or why the connection ended. Making sure a connection is open,
// and telling the person, is the caller's part.

#include "lockconnection.h"
#include "lockvalues.h"
#include "timefunctions.h"

// "Time?" then "Date?", with the computer's clock as the answer to Time? came.
LockResult<LockTime> readLockTime(LockConnection &ser, const Clock &clock = systemNow);

// "SerNo?".
LockResult<SerialNumber> readSerialNumber(LockConnection &ser);

// Sets the lock's LightSaveFunc and clock for its family from the computer's
// clock, reads the time back and checks it. Best begun just as a second begins
// (see NextSecondWait): the lock keeps whole seconds; and only once no time can
// still come for a command before it (LockConnection::untilSettled()), so that
// the time read back is the answer to its own Time?.
LockResult<ClockSetting> runClockSetting(LockConnection &ser, Family family, const Clock &clock = systemNow);
