/*
 * Makes the two descriptor pairs the lock's thread polls: a raw pseudo-terminal and a wake pipe.
 * Each is built step by step, and the first step to fail turns errno into text, closes what was
 * opened and returns false. The caller owns the descriptors after a success.
 */
#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace locksim {
namespace {

// ORs the new flags into the current ones, because F_SETFD and F_SETFL replace the whole set.
bool addFdFlags(int fd, int fdFlags, int statusFlags)
{
    const int fdOld = ::fcntl(fd, F_GETFD);
    const int statusOld = ::fcntl(fd, F_GETFL);
    return fdOld >= 0 && statusOld >= 0 && ::fcntl(fd, F_SETFD, fdOld | fdFlags) == 0
        && ::fcntl(fd, F_SETFL, statusOld | statusFlags) == 0;
}

bool makeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

std::string errnoText(const char *what)
{
    return std::string(what) + ": " + std::generic_category().message(errno);
}

void closeFd(int &fd)
{
    // 0 is a valid descriptor, so only negative values count as closed.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool openPseudoTerminal(PseudoTerminal *pty, std::string *error)
{
    // The caller builds reason from errno before this runs, so the closes below cannot change the
    // error reported.
    const auto fail = [&](std::string reason) {
        if (error)
            *error = std::move(reason);
        closeFd(pty->master);
        closeFd(pty->slave);
        return false;
    };
    pty->master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty->master < 0)
        return fail(errnoText("posix_openpt"));
    // The slave can be opened only after grantpt and unlockpt have both succeeded.
    if (::grantpt(pty->master) != 0)
        return fail(errnoText("grantpt"));
    if (::unlockpt(pty->master) != 0)
        return fail(errnoText("unlockpt"));
#if defined(__GLIBC__)
    char name[128];
    if (::ptsname_r(pty->master, name, sizeof name) != 0)
        return fail(errnoText("ptsname_r"));
#else
    const char *name = ::ptsname(pty->master);
    if (!name)
        return fail(errnoText("ptsname"));
#endif
    // Copied because ptsname may return static storage that a later call overwrites.
    pty->slaveName = name;
    pty->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->slave < 0)
        return fail(errnoText(("open " + pty->slaveName).c_str()));
    // Raw on both sides: the slave's settings shape what the client reads, and on
    // some systems the master has line settings of its own for what it reads.
    if (!makeRaw(pty->slave) || !makeRaw(pty->master))
        return fail(errnoText("tcsetattr"));
    // The slave got its close-on-exec flag from open() and stays blocking; only the master needs
    // both flags here.
    if (!addFdFlags(pty->master, FD_CLOEXEC, O_NONBLOCK))
        return fail(errnoText("fcntl"));
    return true;
}

bool openWakePipe(int *readEnd, int *writeEnd, std::string *error)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        if (error)
            *error = errnoText("pipe");
        return false;
    }
    // Non-blocking matters at both ends: draining reads until the pipe is empty, and a wake-up
    // must not stall when it is full.
    if (!addFdFlags(fds[0], FD_CLOEXEC, O_NONBLOCK) || !addFdFlags(fds[1], FD_CLOEXEC, O_NONBLOCK)) {
        if (error)
            *error = errnoText("fcntl");
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    *readEnd = fds[0];
    *writeEnd = fds[1];
    return true;
}

} // namespace locksim
