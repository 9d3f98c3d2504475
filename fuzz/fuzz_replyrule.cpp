// Fuzzes the rule that tells which line answers which command: commands,
// bytes and the times between them, all from the input. Whatever comes, the
// rule keeps its word: an answer is one line without its line end, a read
// waits no longer than its deadlines allow, and time going on ends every read.

#include "replyrule.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ReplyRule rule;
    using namespace std::chrono;
    ReplyRule::Time now{};
    std::optional<ReplyRule::Time> readBegan;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t op = data[i++];
        now += milliseconds((op >> 3) * 37); // 0 to 1147 ms on
        switch (op & 7) {
        case 0:
        case 1:
        case 2: { // bytes: a length, then that many
            const std::size_t n = i < size ? std::min<std::size_t>(data[i++], size - i) : 0;
            rule.received(QByteArrayView(reinterpret_cast<const char *>(data + i), qsizetype(n)), now);
            i += n;
            break;
        }
        case 3:
            rule.tick(now);
            break;
        case 4:
            rule.beginExchange(now);
            break;
        default: {
            const auto ask = ReplyRule::Ask(i < size ? data[i++] % 6 : 0);
            rule.sent(ask, now);
            readBegan = ask == ReplyRule::Ask::LightSave ? readBegan : std::optional(now);
            break;
        }
        }
        rule.tick(now);
        if (rule.read() == ReplyRule::Read::Waiting) {
            check(rule.wakeAt() > now);
            // No read outlives the latest an answer can come, and a second.
            check(now <= *readBegan + ReplyRule::kLate + ReplyRule::kQuiet);
        }
        if (rule.read() == ReplyRule::Read::Answered) {
            const QByteArray answer = rule.answer();
            check(!answer.contains('\n') && !answer.contains('\r') && !answer.trimmed().isEmpty());
        }
        rule.settledAt(now);
    }
    // Time going on ends every read.
    now += ReplyRule::kLate + ReplyRule::kQuiet;
    rule.tick(now);
    check(rule.read() != ReplyRule::Read::Waiting);
    return 0;
}
