#pragma once
// What the lock link gives back: a value, or why the lock could not be reached.
// Putting it in words for the person is the window's part.

#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

struct LockFailure {
    enum class Kind {
        NoLockFound,   // discovery found no port that looks like the lock's
        OpenFailed,    // the port could not be opened
        HungUp,        // the line was hung up (the cable pulled)
        WriteFailed,   // the port took no bytes
        WriteTimedOut, // the port did not hand the bytes over in time
        DeviceGone,    // the system says the device has gone, in systemText
        GivenUp,       // the exchange was given up as the program closed; nobody is told
    };
    Kind kind = Kind::NoLockFound;
    QString port;       // the port concerned, as it was opened (or tried)
    QString systemText; // the serial layer's or the system's own words; may be empty
};

template <typename T>
using LockResult = std::variant<T, LockFailure>;

// The failure in result, if it holds one.
template <typename T>
const LockFailure *failureIn(const LockResult<T> &result)
{
    return std::get_if<LockFailure>(&result);
}
