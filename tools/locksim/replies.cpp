// The overlong replies, apart from the lock itself: plain C++, so that tests built
// for Windows, which reach a lock served from Linux, make them the same way.

#include "simlock.h"

namespace locksim {

std::string countingReply(int words)
{
    std::string text;
    for (int i = 1; i <= words; ++i) {
        if (i > 1)
            text += ' ';
        text += std::to_string(i);
    }
    return text + "\r\n";
}

std::string unendedReply(std::size_t bytes)
{
    return std::string(bytes, 'x');
}

} // namespace locksim
