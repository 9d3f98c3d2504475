#pragma once
// The values a request to the lock and its answer are made of. Nothing here
// reaches a port: the window words an answer with this header alone.

#include "lockresult.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

// The two families of lock: the first keeps UTC with its LightSaveFunc off
// (QVA530, QVA540), the second local time with it on (QVA186).
enum class Family { Utc, Local };

// The lock's date and time, as it gave them.
struct LockTime {
    QString date;
    QString time;
    // The computer's clock (an instant, in UTC) when the answer to Time? came;
    // invalid where it is not known.
    QDateTime computerTime;
    // And when Time? was written: the lock read its clock between the two.
    QDateTime computerTimeAsked;
    // And when the answer to Date? came. The date's read follows the time's
    // and may wait seconds on a late lock: with the instant itself, only a
    // lock whose midnight may have fallen between its two reads has its date
    // set aside, rather than every lock near midnight by the longest wait.
    QDateTime computerDateCame;
};

struct SerialNumber {
    std::optional<QString> number; // nullopt: the reply held none
};

struct ClockSetting {
    QString reportedTime;  // what the lock said its time was, read back
    bool accepted = false; // within a second of the computer's clock
    bool answered = true;  // false: the read-back got no reply at all
    // false: the lock did not answer the time asked before the set commands,
    // so none was sent (it may be asleep).
    bool woke = true;
};

// One thing the person asked of the lock.
struct LockRequest {
    enum class Kind { CheckTime, CheckSerial, SetClock };
    Kind kind = Kind::CheckTime;
    Family family = Family::Utc; // SetClock only
    QString manualPort;          // the port entered by hand; empty: discovery
    // The presses this answers: its own, and those of the same query made
    // while it waited last in line, which add nothing of their own.
    int presses = 1;
};

// What became of a request: the lock's answer, or why it could not be had.
using LockAnswer = std::variant<LockTime, SerialNumber, ClockSetting, LockFailure>;

Q_DECLARE_METATYPE(Family)
Q_DECLARE_METATYPE(LockRequest)
Q_DECLARE_METATYPE(LockAnswer)
