// The simulated lock, for tests built for Windows: the same SimLock as on Linux
// (simlock.h), but each lock is served by lockserver on the Linux side of Wine
// and reached on a COM port, and every call here is a request to that server
// (lockwire.h). OMBRIX_LOCKSERVER holds the server's TCP port on 127.0.0.1.

#include "lockwire.h"
#include "simlock.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace locksim {
namespace {

// Long enough for a megabyte's reply to travel, short enough that a server gone
// wrong fails the test rather than hanging it.
constexpr DWORD requestDeadlineMs = 20000;

class Link
{
public:
    // One request, one answer line; an answer of "error ..." or no answer is fatal
    // to the test program: without its lock no test result would mean anything.
    std::string request(const std::string &line)
    {
        std::lock_guard lock(m_mutex);
        connectOnce();
        const std::string out = line + "\n";
        for (std::size_t sent = 0; sent < out.size();) {
            const int n = ::send(m_socket, out.data() + sent, int(out.size() - sent), 0);
            if (n <= 0)
                fatal("cannot send to the lock server", line);
            sent += std::size_t(n);
        }
        std::size_t end;
        while ((end = m_buffer.find('\n')) == std::string::npos) {
            char chunk[65536];
            const int n = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (n <= 0)
                fatal("no answer from the lock server", line);
            m_buffer.append(chunk, std::size_t(n));
        }
        std::string answer = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (answer != "ok" && answer.rfind("ok ", 0) != 0)
            fatal(answer.c_str(), line);
        return answer.size() > 3 ? answer.substr(3) : std::string();
    }

private:
    void connectOnce()
    {
        if (m_socket != INVALID_SOCKET)
            return;
        const char *port = std::getenv("OMBRIX_LOCKSERVER");
        if (!port || !*port)
            fatal("OMBRIX_LOCKSERVER names no lock server port", "");
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            fatal("no Winsock", "");
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(u_short(std::atoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket == INVALID_SOCKET
            || ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            fatal("cannot reach the lock server", port);
        const DWORD deadline = requestDeadlineMs;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&deadline), sizeof deadline);
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&deadline), sizeof deadline);
    }

    [[noreturn]] static void fatal(const char *what, const std::string &request)
    {
        std::fprintf(stderr, "simulated lock: %s (%.60s)\n", what, request.c_str());
        std::fflush(stderr);
        std::abort();
    }

    std::mutex m_mutex;
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_buffer;
};

Link &link()
{
    static Link theLink;
    return theLink;
}

} // namespace

struct SimLock::State {
    mutable std::mutex mutex;
    Options options;
    std::string port; // also its name at the server; empty until started
    bool stopped = false;

    std::string request(const std::string &what, const std::string &rest = {}) const
    {
        return link().request(what + " " + port + (rest.empty() ? "" : " " + rest));
    }
};

SimLock::SimLock(Options options)
    : d(std::make_unique<State>())
{
    d->options = std::move(options);
}

SimLock::~SimLock()
{
    if (!d->port.empty())
        d->request("stop");
}

bool SimLock::start(std::string *error)
{
    std::lock_guard lock(d->mutex);
    if (!d->port.empty()) {
        if (error)
            *error = "already started";
        return false;
    }
    d->port = link().request("start " + lockwire::optionsText(d->options));
    return true;
}

std::string SimLock::portName() const
{
    std::lock_guard lock(d->mutex);
    return d->port;
}

void SimLock::setOptions(const Options &options)
{
    std::lock_guard lock(d->mutex);
    d->options = options;
    d->request("options", lockwire::optionsText(options));
}

Options SimLock::options() const
{
    std::lock_guard lock(d->mutex);
    return d->options;
}

void SimLock::sendUnsolicited(std::string bytes)
{
    d->request("send", lockwire::hex(bytes));
}

std::size_t SimLock::unread() const
{
    return std::stoul(d->request("unread"));
}

void SimLock::hangUp()
{
    d->request("hangup");
}

bool SimLock::hungUp() const
{
    return d->request("hungup") == "1";
}

std::string SimLock::received() const
{
    return lockwire::unhex(d->request("received")).value_or(std::string());
}

std::vector<std::string> SimLock::commands() const
{
    std::vector<std::string> found;
    for (const std::string &word : lockwire::words(d->request("commands")))
        found.push_back(lockwire::unhex(word).value_or(std::string()));
    return found;
}

bool SimLock::lightSave() const
{
    return d->request("lightsave") == "1";
}

std::string SimLock::timeOfDay() const
{
    return d->request("time");
}

void SimLock::clearRecord()
{
    d->request("clear");
}

// clockSettings() is not served: the arrival times it reports are the Linux side's.

} // namespace locksim
