#pragma once

#include "visibletext.h"

#include <QString>

// What a person or the system gave, for a line on a terminal: on one line,
// unable to steer the terminal, and short enough to read.
inline QString oneLine(const QString &text)
{
    constexpr qsizetype kMost = 200;
    QString line = visibleText(text).replace(QLatin1Char('\n'), QChar(0x240a));
    if (line.size() > kMost)
        line = line.left(kMost - 1) + QChar(0x2026);
    return line;
}
