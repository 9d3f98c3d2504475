#pragma once

#include <QString>

// Text from outside (the lock, a typed port name, the serial layer) made fit to
// show or print: control characters other than LF become visible symbols (NUL as U+2400 and so
// on, DEL as U+2421, the C1 range as U+FFFD), and so do the line and paragraph
// separators and the characters that set the direction of text (as U+FFFD), so
// that none can break a line, reverse or hide what follows it or steer a terminal.
QString visibleText(const QString &text);
