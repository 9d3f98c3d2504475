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
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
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
    const auto words = replyText.split(QRegularExpression(QStringLiteral("\\s+")),
                                       Qt::SkipEmptyParts);
    for (const QString &word : words) {
        const bool digitsOnly = std::all_of(word.cbegin(), word.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (digitsOnly)
            serial = word;
    }
    return serial;
}

QString visibleText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != u'\n') // a line break is the status's own
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7f)
            c = QChar(char16_t(0x2421));
        else if (u >= 0x80 && u < 0xa0)
            c = QChar::ReplacementCharacter;
    }
    return shown;
}
