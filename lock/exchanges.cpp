/*
 * Carries out each action as a fixed series of commands on one connection, parsing the replies
 * into a result. The first failure ends the series and is returned as it came, so no later command
 * is sent.
 */
#include "exchanges.h"

#include "protocol.h"

using Ask = LockConnection::Ask;

LockResult<LockTime> readLockTime(LockConnection &ser, const Clock &clock)
{
    const LockResult<QByteArray> time = ser.query(QStringLiteral("Time?"), Ask::Time);
    if (const LockFailure *failure = failureIn(time))
        return *failure;
    // Taken before Date? goes out, so the instant belongs to the time reply and leaves out the
    // wait for the date.
    const QDateTime answeredAt = clock().toUTC();
    const LockResult<QByteArray> date = ser.query(QStringLiteral("Date?"), Ask::Date);
    if (const LockFailure *failure = failureIn(date))
        return *failure;
    return LockTime{replyValue(std::get<QByteArray>(date)), replyValue(std::get<QByteArray>(time)), answeredAt};
}

LockResult<SerialNumber> readSerialNumber(LockConnection &ser)
{
    const LockResult<QByteArray> reply = ser.query(QStringLiteral("SerNo?"), Ask::SerialNumber);
    if (const LockFailure *failure = failureIn(reply))
        return *failure;
    // A reply with no serial number in it is still a success, with the number left empty.
    return SerialNumber{serialNumberIn(replyText(std::get<QByteArray>(reply)))};
}

LockResult<ClockSetting> runClockSetting(LockConnection &ser, Family family, const Clock &clock)
{
    const QString lightSave =
        family == Family::Utc ? QStringLiteral("LightSaveFunc=0") : QStringLiteral("LightSaveFunc=1");
    if (auto failure = ser.send(lightSave, Ask::LightSave))
        return *failure;
    // Formatted only after the first send has returned, so the time that send took does not age
    // the value.
    if (auto failure = ser.send(QStringLiteral("Time=") + getFormattedTime(family, clock), Ask::SetTime))
        return *failure;
    // The lock's word on the two settings: nothing in it we need.
    if (const LockResult<QByteArray> ack = ser.readReply(); const LockFailure *failure = failureIn(ack))
        return *failure;
    const LockResult<QByteArray> reply = ser.query(QStringLiteral("Time?"), Ask::ReadBack);
    if (const LockFailure *failure = failureIn(reply))
        return *failure;
    const QString reported = replyValue(std::get<QByteArray>(reply));
    // An empty reply is not a failure: "Time=12:00:00" gives true, no bytes give false.
    const bool answered = !std::get<QByteArray>(reply).isEmpty();
    return ClockSetting{reported, withinTimeSlack(reported, family, clock), answered};
}
