#pragma once
// The lock's line protocol: a command is ASCII text and one CR; a reply is one
// line of UTF-8 text ended by LF.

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
// Whether the reply's text holds a serial number (see serialNumberIn()).
bool holdsSerialNumber(const QByteArray &reply);

// Text from outside (the lock, a typed port name, the serial layer) made fit to
// show or print: control characters other than LF become visible symbols (NUL as U+2400 and so
// on, DEL as U+2421, the C1 range as U+FFFD), and so do the line and paragraph
// separators and the characters that set the direction of text (as U+FFFD), so
// that none can break a line, reverse or hide what follows it or steer a terminal.
QString visibleText(const QString &text);

// Writes text, made visible, as one line on standard output, at once: the
// lock link's diagnostic lines (the port discovery chose, the two times a
// clock setting compares), for whoever started the program from a console.
void diagnosticLine(const QString &text);
