#include "protocol.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cstdio>

QByteArray frameCommand(const QString &command)
{
    return command.toUtf8() + '\r';
}

QString replyText(const QByteArray &reply)
{
    // QByteArray::trimmed() strips exactly the ASCII white space: space, \t, \n, \v, \f, \r.
    // Stateless: a character cut off at the end becomes a replacement character
    // too, rather than being kept back for bytes that never come.
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decode(reply.trimmed());
}

QString replyValue(const QByteArray &reply)
{
    const QString text = replyText(reply);
    // Count characters, not UTF-16 units, so a character outside the BMP in the
    // tag counts once.
    qsizetype cut = 0;
    for (int skipped = 0; skipped < 5 && cut < text.size(); ++skipped)
        cut += (text.at(cut).isHighSurrogate() && cut + 1 < text.size()
                && text.at(cut + 1).isLowSurrogate()) ? 2 : 1;
    return text.mid(cut);
}

std::optional<QString> serialNumberIn(const QString &replyText)
{
    std::optional<QString> serial;
    // Not a QRegularExpression: this runs on the lock thread, and the regex
    // JIT's per-thread stack is freed as a thread other than the main one
    // ends, which crashed a MinGW build (seen under Wine, in
    // pcre2_jit_stack_free).
    const auto words = replyText.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        const bool digitsOnly = std::all_of(word.cbegin(), word.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (digitsOnly)
            serial = word;
    }
    return serial;
}

bool holdsTimeOfDay(const QByteArray &reply)
{
    static constexpr char shape[] = "00:00:00";
    constexpr qsizetype length = sizeof shape - 1;
    const QString value = replyValue(reply);
    if (value.size() < length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = value.at(i);
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (shape[i] == '0' ? !digit : c != QLatin1Char(shape[i]))
            return false;
    }
    return true;
}

bool holdsSerialNumber(const QByteArray &reply)
{
    return serialNumberIn(replyText(reply)).has_value();
}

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

void diagnosticLine(const QString &text)
{
    std::printf("%s\n", visibleText(text).toUtf8().constData());
    std::fflush(stdout);
}
