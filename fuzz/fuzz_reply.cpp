// Fuzzes the handling of a lock's reply: trimming, UTF-8 decoding, the
// five-character cut, the pick of the serial number and the tests of what a
// reply can answer.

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
    check(holdsSerialNumber(reply) == serialNumberIn(text).has_value());
    if (holdsTimeOfDay(reply)) {
        check(value.size() >= 8 && value.at(2) == u':' && value.at(5) == u':');
        for (int i : {0, 1, 3, 4, 6, 7})
            check(value.at(i) >= u'0' && value.at(i) <= u'9');
    }
    return 0;
}
