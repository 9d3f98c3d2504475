/*
 * Turns a simulated lock's options into one line of text and back. optionsText writes KEY=VALUE
 * words parted by single spaces, words can cut such a line up again, and parseOptions reads the
 * result. Texts pass through hex and unhex, so no space, line end or colon inside them can break a
 * word apart. The functions share no state, but the keys and the form of each value must agree
 * between optionsText and parseOptions.
 */
#include "lockwire.h"

#include <charconv>

namespace lockwire {

std::string hex(const std::string &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2 + 1);
    // Read as unsigned char: a signed one would make a byte such as 0xe5 negative, and c >> 4
    // would index before the table. 0xe5 gives 14 and 5, so "e5".
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    // An empty text is still a word.
    return text.empty() ? std::string("-") : text;
}

std::optional<std::string> unhex(const std::string &text)
{
    if (text == "-")
        return std::string();
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // from_chars stops at the first character that is no hexadecimal digit, so "4g" converts
        // to 4 without an error; the comparison with end is what refuses it.
        if (error != std::errc() || end != text.data() + i + 2)
            return std::nullopt;
        bytes += char(value);
    }
    return bytes;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \r\n", at);
        if (start == std::string::npos)
            break;
        const std::size_t end = line.find_first_of(" \r\n", start);
        // When the last word runs to the end of the line, end is npos and substr cuts the huge
        // length down to what is left.
        found.push_back(line.substr(start, end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return found;
}

std::string optionsText(const locksim::Options &o)
{
    std::string text = "delay=" + std::to_string(o.replyDelay.count())
        + " silent=" + std::to_string(int(o.silent))
        + " twice=" + std::to_string(int(o.answerTwice))
        + " babble=" + std::to_string(int(o.babble))
        + " hangupon=" + hex(o.hangUpOn)
        + " offset=" + std::to_string(o.clockOffset.count())
        + " serial=" + hex(o.serialNumber)
        + " drip=" + std::to_string(o.dripInterval.count())
        + " event=" + hex(o.unsolicitedLine)
        + " eventevery=" + std::to_string(o.unsolicitedEvery.count())
        + " eventsilent=" + std::to_string(int(o.eventsWhileSilent));
    // Written only when set, since 0 ms is a value of its own here; without the word parseOptions
    // leaves the field at its default.
    if (o.unsolicitedAfterReply)
        text += " eventafter=" + std::to_string(o.unsolicitedAfterReply->count());
    for (const auto &[command, reply] : o.cannedReplies)
        text += " reply=" + hex(command) + ":" + hex(reply);
    // commandLog names a file on the computer that runs the tests: not the lock's.
    return text;
}

std::optional<locksim::Options> parseOptions(const std::vector<std::string> &words, std::size_t from)
{
    // Starts from the defaults, which stay for every key the words leave out. A repeated key takes
    // its last value.
    locksim::Options o;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string &word = words[i];
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        long long number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        const bool isNumber = error == std::errc() && end == value.data() + value.size();
        // The value is read both as a number and as hexadecimal, and the key decides which reading
        // must have succeeded: serial=3132 passes both and is taken as the text "12".
        const auto text = unhex(value);
        const std::chrono::milliseconds ms(number);
        if (key == "delay" && isNumber) {
            o.replyDelay = ms;
        } else if (key == "silent" && isNumber) {
            o.silent = number != 0;
        } else if (key == "twice" && isNumber) {
            o.answerTwice = number != 0;
        } else if (key == "babble" && isNumber) {
            o.babble = number != 0;
        } else if (key == "hangupon" && text) {
            o.hangUpOn = *text;
        } else if (key == "offset" && isNumber) {
            o.clockOffset = ms;
        } else if (key == "serial" && text) {
            o.serialNumber = *text;
        } else if (key == "drip" && isNumber) {
            o.dripInterval = ms;
        } else if (key == "event" && text) {
            o.unsolicitedLine = *text;
        } else if (key == "eventevery" && isNumber) {
            o.unsolicitedEvery = ms;
        } else if (key == "eventsilent" && isNumber) {
            o.eventsWhileSilent = number != 0;
        } else if (key == "eventafter" && isNumber) {
            o.unsolicitedAfterReply = ms;
        } else if (key == "reply") {
            const std::size_t colon = value.find(':');
            const auto command = unhex(value.substr(0, colon));
            const auto reply = colon == std::string::npos ? std::nullopt : unhex(value.substr(colon + 1));
            if (!command || !reply)
                return std::nullopt;
            o.cannedReplies[*command] = *reply;
        } else {
            // Reached by an unknown key and also by a known one whose value has the wrong form, as
            // in delay=abc.
            return std::nullopt;
        }
    }
    return o;
}

} // namespace lockwire
