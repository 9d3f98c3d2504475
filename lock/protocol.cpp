#include "protocol.h"

#include <QRegularExpression>

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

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

bool holdsCalendarDate(const QByteArray &reply)
{
    static const QRegularExpression shape(QStringLiteral("^([0-9]{4}|[0-9]{2})-[0-9]{2}-[0-9]{2}$"));
    return shape.match(replyValue(reply)).hasMatch();
}

bool holdsSerialNumber(const QByteArray &reply)
{
    return serialNumberIn(replyText(reply)).has_value();
}
