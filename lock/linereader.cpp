#include "linereader.h"

#include "protocol.h"

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

} // namespace

void LineReader::received(QByteArrayView bytes, Time at)
{
    tick(at); // a line that went quiet before these bytes is whole
    for (const char c : bytes) {
        if (c == '\n' || c == '\r') {
            lineEnded();
            continue;
        }
        if (!m_start && !blank(c))
            m_start = at;
        m_last = at;
        if (m_overlong)
            continue;
        m_line += c;
        if (m_line.size() > kMaxReplyBytes) {
            // Too long to be any answer or any line we know of.
            m_overlong = true;
            m_line.clear();
            if (m_start)
                m_overlongLine(*m_start);
            continue;
        }
        if (m_start)
            m_bytes(*m_start, at);
    }
}

void LineReader::tick(Time now)
{
    if ((m_start || m_overlong) && now - m_last >= kQuiet)
        lineEnded();
}

std::optional<LineReader::Time> LineReader::wakeAt() const
{
    if (m_start || m_overlong)
        return m_last + kQuiet;
    return std::nullopt;
}

void LineReader::lineEnded()
{
    const bool overlong = std::exchange(m_overlong, false);
    const std::optional<Time> start = std::exchange(m_start, std::nullopt);
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (overlong || !start)
        return; // nobody's, or a blank line (the rest of a line end)
    m_lines({line, *start, m_last});
}
