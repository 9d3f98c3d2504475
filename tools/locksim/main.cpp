// locksim: a simulated lock on a pseudo-terminal, for trying the program without
// a lock. Prints the port to open, then logs each command it receives.

#include "simlock.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

volatile std::sig_atomic_t quit = 0;

void onSignal(int)
{
    quit = 1;
}

constexpr const char *usage =
    "usage: locksim [--silent] [--delay MS] [--offset MS] [--serial DIGITS] [--twice] [--babble]";
constexpr const char *help =
    "Answers like a lock on a new pseudo-terminal, whose path it prints first.\n"
    "  --silent          never answer\n"
    "  --delay MS        answer MS milliseconds late\n"
    "  --offset MS       keep the clock MS milliseconds ahead (negative: behind)\n"
    "  --serial DIGITS   the serial number to report (default 1234567)\n"
    "  --twice           answer every command twice\n"
    "  --babble          answer with bytes and no line end, without end\n"
    "Stops on Ctrl+C or SIGTERM.";

bool parseMs(std::string_view text, bool allowNegative, std::chrono::milliseconds *out)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || (!allowNegative && value < 0))
        return false;
    *out = std::chrono::milliseconds(value);
    return true;
}

bool isDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool parseArguments(int argc, char **argv, locksim::Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--silent")
            options->silent = true;
        else if (arg == "--twice")
            options->answerTwice = true;
        else if (arg == "--babble")
            options->babble = true;
        else if (arg == "--delay" && hasValue && parseMs(argv[i + 1], false, &options->replyDelay))
            ++i;
        else if (arg == "--offset" && hasValue && parseMs(argv[i + 1], true, &options->clockOffset))
            ++i;
        else if (arg == "--serial" && hasValue && isDigits(argv[i + 1]))
            options->serialNumber = argv[++i];
        else
            return false;
    }
    return true;
}

// Commands are mostly text, but a client under test may send anything.
std::string printable(const std::string &command)
{
    std::string text;
    for (const unsigned char c : command) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << usage << '\n' << help << std::endl;
        return 0;
    }
    locksim::Options options;
    if (!parseArguments(argc, argv, &options)) {
        std::cerr << usage << std::endl;
        return 2;
    }

    // No SA_RESTART: the wait below should end as soon as a signal comes.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    locksim::SimLock lock(options);
    std::string error;
    if (!lock.start(&error)) {
        std::cerr << "locksim: " << error << std::endl;
        return 1;
    }
    std::cout << lock.portName() << std::endl;
    std::cerr << "locksim: commands received are echoed here; Ctrl+C to stop" << std::endl;

    // Polled rather than called back: the log is for a person watching, and this
    // keeps the sim's thread free of anything but the wire.
    std::size_t logged = 0;
    while (!quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<std::string> commands = lock.commands();
        for (; logged < commands.size(); ++logged)
            std::cerr << "locksim: received \"" << printable(commands[logged]) << '"' << std::endl;
    }
    return 0;
}
