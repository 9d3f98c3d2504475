#pragma once
// Bytes from the lock, with the time they came, cut into lines: a line ends at
// LF, at CR, or at both in either order (a blank line between is nothing), or
// when a second passes with no byte of it. A line longer than kMaxReplyBytes is
// nobody's, up to its end. No port and no clock: the caller says what time it is.

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <functional>
#include <optional>

class LineReader
{
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kQuiet{1000};

    struct Line {
        QByteArray text; // without its line end
        Time start;      // its first byte that is not white space
        Time end;        // its last byte
    };
    // Told each line as it ends; and each byte of a line under way, with the
    // time that line began, so that a read may wait while its answer is coming.
    using LineSink = std::function<void(const Line &)>;
    using ByteSink = std::function<void(Time lineStart, Time at)>;
    // Told once when a line under way grows too long to be any answer.
    using OverlongSink = std::function<void(Time lineStart)>;

    LineReader(LineSink lines, ByteSink bytes, OverlongSink overlong)
        : m_lines(std::move(lines)), m_bytes(std::move(bytes)), m_overlongLine(std::move(overlong))
    {
    }

    void received(QByteArrayView bytes, Time at);
    // A line silent for kQuiet is whole.
    void tick(Time now);
    // When tick() must be called for that; nullopt: no line is under way.
    std::optional<Time> wakeAt() const;
    // Forgets the line under way (the port was opened anew).
    void reset()
    {
        m_line.clear();
        m_overlong = false;
        m_start.reset();
    }

private:
    void lineEnded();

    LineSink m_lines;
    ByteSink m_bytes;
    OverlongSink m_overlongLine;
    QByteArray m_line;
    bool m_overlong = false;
    std::optional<Time> m_start; // its first byte that is not white space
    Time m_last{};               // its last byte
};
