#pragma once
// The lock's line protocol: a command is ASCII text and one CR; a reply is one
// line of UTF-8 text, ended by LF, CR, or both in either order (LineReader).

#include <QByteArray>
#include <QString>

#include <optional>

// A reply longer than this is no reply: a device that sends without end gets no
// say in what is shown.
inline constexpr qsizetype kMaxReplyBytes = 4096;

QByteArray frameCommand(const QString &command);

// The reply without leading and trailing ASCII white space, decoded as UTF-8
// (invalid sequences, and a character cut off at the end, become replacement
// characters; a leading byte-order mark is kept, and counts as a character).
QString replyText(const QByteArray &reply);

// The reply text without its first five characters (the lock echoes a five
// character tag such as "Time=" before the value); empty for a shorter reply.
QString replyValue(const QByteArray &reply);

// The last white-space separated word made only of digits, if any.
std::optional<QString> serialNumberIn(const QString &replyText);

// Whether the reply's value (see replyValue()) begins with a time of day as the
// lock gives it: two digits each for hour, minute and second, joined by colons.
// Only the shape counts, not whether the numbers make a time.
bool holdsTimeOfDay(const QByteArray &reply);
// Whether the reply's value is a calendar date, yyyy-MM-dd or yy-MM-dd (the
// shape only), as the lock is set with Time=yy-mm-dd,...
bool holdsCalendarDate(const QByteArray &reply);
// Whether the reply's text holds a serial number (see serialNumberIn()).
bool holdsSerialNumber(const QByteArray &reply);
