#include "exchanges.h"

#include "protocol.h"

namespace {
ConnectionLost lost(const LockConnection &ser)
{
    return {ser.lostReason()};
}
} // namespace

Outcome<LockTime> readLockTime(LockConnection &ser, const LockConnection::Exchange &exchange)
{
    const auto time = ser.query(exchange, QStringLiteral("Time?"));
    if (!time)
        return lost(ser);
    const auto date = ser.query(exchange, QStringLiteral("Date?"));
    if (!date)
        return lost(ser);
    return LockTime{replyValue(*date), replyValue(*time)};
}

Outcome<std::optional<QString>> readSerialNumber(LockConnection &ser,
                                                 const LockConnection::Exchange &exchange)
{
    const auto reply = ser.query(exchange, QStringLiteral("SerNo?"));
    if (!reply)
        return lost(ser);
    return serialNumberIn(replyText(*reply));
}

Outcome<ClockSetting> runClockSetting(LockConnection &ser, const LockConnection::Exchange &exchange,
                                      Family family, const Clock &clock)
{
    const bool utc = family == Family::Utc;
    if (!ser.send(exchange, utc ? QStringLiteral("LightSaveFunc=0") : QStringLiteral("LightSaveFunc=1")))
        return lost(ser);
    if (!ser.send(exchange, QStringLiteral("Time=") + getFormattedTime(utc, clock)))
        return lost(ser);
    if (!ser.readReply(exchange)) // the lock's word on the two settings; nothing in it we need
        return lost(ser);
    const auto reply = ser.query(exchange, QStringLiteral("Time?"));
    if (!reply)
        return lost(ser);
    const QString reported = replyValue(*reply);
    return ClockSetting{reported, withinTimeSlack(reported, utc, clock)};
}
