#include "visibletext.h"

namespace {
// Characters that start a new line or paragraph in a text view, or that set the
// direction of the text after them: from outside, either would let a device
// reshape what is shown around its words.
bool breaksLinesOrSetsDirection(char16_t u)
{
    return u == 0x2028 || u == 0x2029 // line and paragraph separators
        || (u >= 0x202a && u <= 0x202e) // embeddings and overrides, and their end
        || (u >= 0x2066 && u <= 0x2069) // isolates, and their end
        || u == 0x200e || u == 0x200f || u == 0x061c; // direction marks
}
} // namespace

QString visibleText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\n') // a line break is the status's own
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7f)
            c = QChar(char16_t(0x2421));
        else if ((u >= 0x80 && u < 0xa0) || breaksLinesOrSetsDirection(u))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}
