#include "exchanges.h"

#include "protocol.h"

LockResult<LockTime> readLockTime(LockConnection &ser)
{
    const LockResult<QByteArray> time = ser.query(QStringLiteral("Time?"), holdsTimeOfDay);
    if (const LockFailure *failure = failureIn(time))
        return *failure;
    const QByteArray timeLine = std::get<QByteArray>(time);
    // The date's form is the lock's own: all that is known is that it is not
    // the time, nor the line just read. (The test is kept while the date is
    // owed, so it holds its own copy of that line.)
    const LockResult<QByteArray> date = ser.query(QStringLiteral("Date?"), [timeLine](const QByteArray &line) {
        return !holdsTimeOfDay(line) && line != timeLine;
    });
    if (const LockFailure *failure = failureIn(date))
        return *failure;
    // A lock that sends lines of its own may have sent one where the date was
    // awaited, and nothing tells the two apart: no date is better than that line.
    const QString dateValue = ser.sendsLinesOfItsOwn() ? QString() : replyValue(std::get<QByteArray>(date));
    return LockTime{dateValue, replyValue(timeLine)};
}

LockResult<SerialNumber> readSerialNumber(LockConnection &ser)
{
    const LockResult<QByteArray> reply = ser.query(QStringLiteral("SerNo?"), holdsSerialNumber);
    if (const LockFailure *failure = failureIn(reply))
        return *failure;
    return SerialNumber{serialNumberIn(replyText(std::get<QByteArray>(reply)))};
}

LockResult<ClockSetting> runClockSetting(LockConnection &ser, Family family, const Clock &clock)
{
    const bool utc = family == Family::Utc;
    if (auto failure = ser.send(utc ? QStringLiteral("LightSaveFunc=0") : QStringLiteral("LightSaveFunc=1")))
        return *failure;
    if (auto failure = ser.send(QStringLiteral("Time=") + getFormattedTime(utc, clock)))
        return *failure;
    // The lock's word on the two settings; nothing in it we need, but it is
    // not the time (that would be a reply from before, come late).
    const auto notTheTime = [](const QByteArray &line) { return !holdsTimeOfDay(line); };
    if (const LockResult<QByteArray> ack = ser.readReply(notTheTime); const LockFailure *failure = failureIn(ack))
        return *failure;
    const LockResult<QByteArray> reply = ser.query(QStringLiteral("Time?"), holdsTimeOfDay);
    if (const LockFailure *failure = failureIn(reply))
        return *failure;
    const QString reported = replyValue(std::get<QByteArray>(reply));
    return ClockSetting{reported, withinTimeSlack(reported, utc, clock)};
}
