#pragma once
// The lock's line protocol: a command is ASCII text and one CR; a reply is one
// line of UTF-8 text ended by LF.

#include <QByteArray>
#include <QString>

#include <optional>

// A reply longer than this is cut here; the rest is read as the next reply, so a
// device that sends without end cannot hold a read forever.
inline constexpr qsizetype kMaxReplyBytes = 4096;

QByteArray frameCommand(const QString &command);

// The reply without leading and trailing ASCII white space, decoded as UTF-8
// (invalid sequences become replacement characters).
QString replyText(const QByteArray &reply);

// The reply text without its first five characters (the lock echoes a five
// character tag such as "Time=" before the value); empty for a shorter reply.
QString replyValue(const QByteArray &reply);

// The last white-space separated word made only of digits, if any.
std::optional<QString> serialNumberIn(const QString &replyText);
