// locksim: a simulated lock on a pseudo-terminal, for trying the program without
// a lock. Prints the port to open, then echoes each command it receives on stderr
// (and, with --log, appends it to a file).

#include "simlock.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Set by onSignal and read by the loop in main; volatile sig_atomic_t is a type that a handler may
// write while the loop runs.
volatile std::sig_atomic_t quit = 0;
volatile std::sig_atomic_t toggleSilent = 0;

// Only sets flags, because printing and changing the lock are not things a signal handler may do;
// main does them on its next round. Of the signals main installs, all but SIGUSR1 end the program.
void onSignal(int signal)
{
    if (signal == SIGUSR1)
        toggleSilent = 1;
    else
        quit = 1;
}

constexpr const char *usage =
    "usage: locksim [--silent] [--delay MS] [--offset MS] [--local-time] [--serial DIGITS]\n"
    "               [--twice] [--babble] [--drip MS] [--reply CMD TEXT] [--counting-reply CMD WORDS]\n"
    "               [--unended-reply CMD BYTES] [--event TEXT] [--event-after MS]\n"
    "               [--event-every MS] [--events-while-silent] [--hang-up-on CMD] [--log FILE]";
constexpr const char *help =
    "Answers like a lock on a new pseudo-terminal, whose path it prints first.\n"
    "  --silent          never answer\n"
    "  --delay MS        answer MS milliseconds late\n"
    "  --offset MS       keep the clock MS milliseconds ahead (negative: behind)\n"
    "  --local-time      until set, keep the computer's local time (TZ) rather than its UTC\n"
    "  --serial DIGITS   the serial number to report (default 1234567)\n"
    "  --twice           answer every command twice\n"
    "  --babble          answer with bytes and no line end, without end\n"
    "  --drip MS         send one byte at a time, MS milliseconds apart (replies and babble)\n"
    "  --reply CMD TEXT  answer the command CMD (no CR) with exactly TEXT; write the line end\n"
    "                    yourself. Both may hold \\r \\n \\t \\0 \\e \\\\ and \\xHH\n"
    "  --counting-reply CMD WORDS\n"
    "                    answer CMD with \"1 2 3 ... WORDS\" and CR LF\n"
    "  --unended-reply CMD BYTES\n"
    "                    answer CMD with BYTES times 'x' and no line end\n"
    "  --event TEXT      a line of the lock's own (escapes as for --reply, line end included),\n"
    "                    sent as --event-after and --event-every say\n"
    "  --event-after MS  send the --event line MS milliseconds after answering each command\n"
    "  --event-every MS  send the --event line every MS milliseconds\n"
    "  --events-while-silent\n"
    "                    keep to --event-every while --silent too\n"
    "  --hang-up-on CMD  hang up (as a pulled cable) on receiving the command CMD (no CR)\n"
    "                    instead of answering it\n"
    "  --log FILE        append each command received (without CR) to FILE as one line,\n"
    "                    written before the lock answers it\n"
    "SIGUSR1 switches --silent on or off (a lock that falls asleep and wakes).\n"
    "Stops on Ctrl+C or SIGTERM.";

// The whole text must be the number: from_chars stops at the first character that does not fit, so
// "50ms" is refused by the comparison with end. An empty text and a number too large for long long
// fail through error. On failure *out is untouched.
bool parseMs(std::string_view text, bool allowNegative, std::chrono::milliseconds *out)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || (!allowNegative && value < 0))
        return false;
    *out = std::chrono::milliseconds(value);
    return true;
}

// Accepts 0 up to and including most. The limit is checked here, before parseArguments narrows the
// count to int or hands it on as a size.
bool parseCount(std::string_view text, long long most, long long *out)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
        return false;
    *out = value;
    return true;
}

// Takes both cases of letter; -1 for anything else lets unescape test for a bad digit with a plain
// comparison.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// C-like escapes, so that control bytes fit on a command line. False on an
// unknown or cut escape.
bool unescape(std::string_view text, std::string *out)
{
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text has none,
        // and is refused.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r': *out += '\r'; break;
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        // Appended as a char, so the string really holds a zero byte, which a command-line
        // argument cannot carry itself.
        case '0': *out += '\0'; break;
        case 'e': *out += '\x1b'; break;
        case '\\': *out += '\\'; break;
        case 'x': {
            // A position past the end counts as a bad digit, so a cut \x4 is refused without
            // reading beyond the text. \x41 gives 4 and 1, thus 65, the letter A.
            const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            *out += char(high * 16 + low);
            // Leaves i on the second digit; the loop's own ++i then moves past it.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool isDigits(std::string_view text)
{
    // The test for emptiness is needed because find_first_not_of finds nothing wrong in an empty
    // text.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Each branch tests the option's name, then that its values are there, then that they can be read.
// If any of these fails, no later branch has the same name, so the chain ends in return false. On
// false, options may already hold the arguments read before the bad one; main then exits without
// using them.
bool parseArguments(int argc, char **argv, locksim::Options *options)
{
    // Most replies a test needs; a megabyte fits, a runaway number does not.
    constexpr long long mostWords = 1'000'000, mostBytes = 64LL << 20;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const bool hasTwo = i + 2 < argc;
        std::string command, text;
        long long count = 0;
        std::chrono::milliseconds ms{};
        if (arg == "--silent") {
            options->silent = true;
        } else if (arg == "--twice") {
            options->answerTwice = true;
        } else if (arg == "--babble") {
            options->babble = true;
        } else if (arg == "--local-time") {
            options->localClock = true;
        } else if (arg == "--delay" && hasValue && parseMs(argv[i + 1], false, &options->replyDelay)) {
            // Skips the value, which the condition above has already read and stored.
            ++i;
        } else if (arg == "--offset" && hasValue && parseMs(argv[i + 1], true, &options->clockOffset)) {
            ++i;
        } else if (arg == "--serial" && hasValue && isDigits(argv[i + 1])) {
            options->serialNumber = argv[++i];
        } else if (arg == "--drip" && hasValue && parseMs(argv[i + 1], false, &options->dripInterval)) {
            ++i;
        } else if (arg == "--reply" && hasTwo && unescape(argv[i + 1], &command)
                   && unescape(argv[i + 2], &text)) {
            // The three kinds of reply share this table, so for one command the last one given
            // wins.
            options->cannedReplies[command] = text;
            i += 2;
        } else if (arg == "--counting-reply" && hasTwo && unescape(argv[i + 1], &command)
                   && parseCount(argv[i + 2], mostWords, &count)) {
            // mostWords keeps the count well within int, so the cast loses nothing.
            options->cannedReplies[command] = locksim::countingReply(int(count));
            i += 2;
        } else if (arg == "--unended-reply" && hasTwo && unescape(argv[i + 1], &command)
                   && parseCount(argv[i + 2], mostBytes, &count)) {
            options->cannedReplies[command] = locksim::unendedReply(std::size_t(count));
            i += 2;
        } else if (arg == "--event" && hasValue && unescape(argv[i + 1], &text) && !text.empty()) {
            options->unsolicitedLine = text;
            ++i;
        } else if (arg == "--event-after" && hasValue && parseMs(argv[i + 1], false, &ms)) {
            // Goes through ms because the field is an optional, with no value inside for parseMs
            // to write to until it is set.
            options->unsolicitedAfterReply = ms;
            ++i;
        } else if (arg == "--event-every" && hasValue && parseMs(argv[i + 1], false, &ms) && ms.count() > 0) {
            // Zero is refused in the condition because the check after the loop reads 0 as no
            // schedule.
            options->unsolicitedEvery = ms;
            ++i;
        } else if (arg == "--events-while-silent") {
            options->eventsWhileSilent = true;
        } else if (arg == "--hang-up-on" && hasValue && unescape(argv[i + 1], &command) && !command.empty()) {
            options->hangUpOn = command;
            ++i;
        } else if (arg == "--log" && hasValue && argv[i + 1][0] != '\0') {
            // An empty name is refused in the condition because main takes an empty commandLog to
            // mean no log.
            options->commandLog = argv[++i];
        } else {
            return false;
        }
    }
    // An event with nothing to send it, or a schedule with nothing to send, is a mistake.
    const bool scheduled = options->unsolicitedAfterReply || options->unsolicitedEvery.count() > 0;
    // --event alone leaves scheduled false against a line that is there, and is refused.
    // --event-after 0 together with --event passes, since the optional is set even when it holds
    // 0.
    return scheduled == !options->unsolicitedLine.empty();
}

// Commands are mostly text, but a client under test may send anything.
std::string printable(const std::string &command)
{
    std::string text;
    for (const unsigned char c : command) {
        // The backslash is escaped too, as \x5c, so that an escape in the output cannot be
        // confused with the same characters sent as text.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += char(c);
        } else {
            // Four characters and the closing zero fit. As c is unsigned, byte 0xff prints as \xff
            // and not as a negative int with more digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

} // namespace

// The handlers are in place before the port's name is printed, so a script that has read the name
// can send a signal at once. The exit status is 2 for bad arguments, 1 when the log or the lock
// cannot be opened, and 0 after the help or a stop by signal.
int main(int argc, char **argv)
{
    // Taken only when it stands alone: next to other arguments parseArguments does not know it,
    // and the usage is printed as for a mistake.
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
    sigaction(SIGUSR1, &action, nullptr);

    if (!options.commandLog.empty()) {
        // Found out now rather than at the first command, where nobody would see it.
        std::FILE *log = std::fopen(options.commandLog.c_str(), "a");
        if (!log) {
            std::cerr << "locksim: cannot append to " << options.commandLog << ": "
                      << std::strerror(errno) << std::endl;
            return 1;
        }
        // Opened only as a trial. Append mode creates a missing file and leaves the contents of an
        // existing one alone.
        std::fclose(log);
    }

    // options is kept in use after this, since setOptions takes a full set: the loop changes
    // silent in it and passes all of it again.
    locksim::SimLock lock(options);
    std::string error;
    if (!lock.start(&error)) {
        std::cerr << "locksim: " << error << std::endl;
        return 1;
    }
    // After a start this is the only line on stdout; messages go to stderr, so a script can read
    // the port by itself. endl flushes, which matters when stdout is a pipe.
    std::cout << lock.portName() << std::endl;
    std::cerr << "locksim: commands received are echoed here; Ctrl+C to stop" << std::endl;

    // Polled rather than called back: the log is for a person watching, and this
    // keeps the sim's thread free of anything but the wire.
    std::size_t logged = 0;
    // Like logged, an index into a list that is fetched whole on each round: the entries before it
    // have been printed.
    std::size_t settingsLogged = 0;
    while (!quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (toggleSilent) {
            // Cleared before the switch is made, so that a signal arriving during setOptions sets
            // it again and is served on the next round.
            toggleSilent = 0;
            options.silent = !options.silent;
            lock.setOptions(options);
            std::cerr << "locksim: " << (options.silent ? "asleep (silent)" : "awake") << std::endl;
        }
        const std::vector<std::string> commands = lock.commands();
        for (; logged < commands.size(); ++logged)
            std::cerr << "locksim: received \"" << printable(commands[logged]) << '"' << std::endl;
        // How far the clock was set from the computer's: one sent partway into a
        // second is that far behind.
        const std::vector<locksim::ClockSetting> settings = lock.clockSettings();
        // lround gives whole milliseconds, with halves going away from zero: -250.5 prints as
        // -251.
        for (; settingsLogged < settings.size(); ++settingsLogged)
            std::cerr << "locksim: clock set " << std::lround(settings[settingsLogged].offsetMs)
                      << " ms from the computer's" << std::endl;
    }
    return 0;
}
