// Fuzzes the handling of a lock's reply: trimming, UTF-8 decoding, the
// five-character cut and the pick of the serial number.

#include "protocol.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

bool isAsciiSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = replyText(reply);
    const QString value = replyValue(reply);

    check(text.isEmpty() || (!isAsciiSpace(text.front()) && !isAsciiSpace(text.back())));
    check(text.endsWith(value));
    check(value.size() <= std::max<qsizetype>(0, text.size() - 5));
    if (const std::optional<QString> serial = serialNumberIn(text)) {
        check(!serial->isEmpty());
        for (QChar c : *serial)
            check(c >= u'0' && c <= u'9');
        check(text.contains(*serial));
    }
    return 0;
}
