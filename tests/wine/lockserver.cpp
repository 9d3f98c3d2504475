// lockserver: simulated locks for the tests built for Windows, which run under
// Wine and cannot make a pseudo-terminal themselves. It serves the requests in
// lockwire.h on a TCP port of 127.0.0.1: each lock it starts is a locksim::SimLock
// on a pseudo-terminal, reached as a COM port of its own, so the test opens it as
// a Windows program opens a lock.
//
//   lockserver PORTS    prints the TCP port it listens on, then serves until
//                       SIGTERM or SIGINT
//
// PORTS is a folder where the lock on COMn is linked as comn (n from 10 to 40).
// The Wine prefix's dosdevices/comn are links to those, made before Wine starts:
// Wine's server is not to see its own folder change while it runs.
//
// One client at a time; the locks a client started go when it disconnects.

#include "lockwire.h"
#include "simlock.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t quit = 0;
void onSignal(int) { quit = 1; }

// Ports from COM10 on: below, Wine links the machine's own serial ports.
constexpr int firstCom = 10, lastCom = 40;
// A megabyte's reply, in hexadecimal, and then some.
constexpr std::size_t mostLine = 8u << 20;

struct Served {
    std::unique_ptr<locksim::SimLock> lock;
    std::filesystem::path link;
};

class Server
{
public:
    explicit Server(std::filesystem::path ports)
        : m_ports(std::move(ports))
    {
    }
    ~Server() { stopAll(); }

    std::string answer(const std::string &line)
    {
        const auto w = lockwire::words(line);
        if (w.empty())
            return "error empty request";
        if (w[0] == "start") {
            const auto options = lockwire::parseOptions(w, 1);
            if (!options)
                return "error options not understood";
            return start(*options);
        }
        if (w.size() < 2)
            return "error no lock named";
        const auto found = m_locks.find(w[1]);
        if (found == m_locks.end())
            return "error no lock " + w[1];
        locksim::SimLock &lock = *found->second.lock;
        if (w[0] == "options") {
            const auto options = lockwire::parseOptions(w, 2);
            if (!options)
                return "error options not understood";
            lock.setOptions(*options);
            return "ok";
        }
        if (w[0] == "send" && w.size() == 3) {
            const auto bytes = lockwire::unhex(w[2]);
            if (!bytes)
                return "error bytes not understood";
            lock.sendUnsolicited(*bytes);
            return "ok";
        }
        if (w[0] == "hangup") {
            lock.hangUp();
            return "ok";
        }
        if (w[0] == "unread")
            return "ok " + std::to_string(lock.unread());
        if (w[0] == "hungup")
            return lock.hungUp() ? "ok 1" : "ok 0";
        if (w[0] == "received")
            return "ok " + lockwire::hex(lock.received());
        if (w[0] == "commands") {
            std::string text = "ok";
            for (const std::string &command : lock.commands())
                text += " " + lockwire::hex(command);
            return text;
        }
        if (w[0] == "clear") {
            lock.clearRecord();
            return "ok";
        }
        if (w[0] == "lightsave")
            return lock.lightSave() ? "ok 1" : "ok 0";
        if (w[0] == "time")
            return "ok " + lock.timeOfDay();
        if (w[0] == "stop") {
            stop(found);
            return "ok";
        }
        return "error request not understood";
    }

    void stopAll()
    {
        while (!m_locks.empty())
            stop(m_locks.begin());
    }

private:
    using Locks = std::map<std::string, Served>;

    std::string start(const locksim::Options &options)
    {
        auto lock = std::make_unique<locksim::SimLock>(options);
        std::string error;
        if (!lock->start(&error))
            return "error " + lockwire::hex(error);
        // The next COM port no lock of this server holds.
        for (int tries = 0; tries <= lastCom - firstCom; ++tries) {
            const int com = m_nextCom;
            m_nextCom = com == lastCom ? firstCom : com + 1;
            const std::string name = "COM" + std::to_string(com);
            if (m_locks.count(name))
                continue;
            std::filesystem::path link = m_ports / ("com" + std::to_string(com));
            std::error_code ec;
            std::filesystem::remove(link, ec);
            std::filesystem::create_symlink(lock->portName(), link, ec);
            if (ec)
                return "error " + lockwire::hex(link.string() + ": " + ec.message());
            m_locks[name] = {std::move(lock), link};
            return "ok " + name;
        }
        return "error no COM port free";
    }

    void stop(Locks::iterator at)
    {
        std::error_code ec;
        std::filesystem::remove(at->second.link, ec);
        m_locks.erase(at);
    }

    std::filesystem::path m_ports;
    Locks m_locks;
    int m_nextCom = firstCom;
};

// Reads requests from one client and answers each, until it goes or we stop.
void serve(int client, Server &server)
{
    std::string buffer;
    char chunk[65536];
    while (!quit) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, std::size_t(n));
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            const std::string reply = server.answer(buffer.substr(0, end)) + "\n";
            buffer.erase(0, end + 1);
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t m = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (m <= 0)
                    return;
                sent += std::size_t(m);
            }
        }
        if (buffer.size() > mostLine)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lockserver PORTS\n");
        return 2;
    }
    const std::filesystem::path ports = argv[1];
    if (!std::filesystem::is_directory(ports)) {
        std::fprintf(stderr, "lockserver: no folder %s\n", ports.c_str());
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("lockserver");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    Server server(ports);
    while (!quit) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client, server);
        ::close(client);
        server.stopAll();
    }
    ::close(listener);
    return 0;
}
