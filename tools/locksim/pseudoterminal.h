#pragma once
// The POSIX plumbing under the simulated lock: a pseudo-terminal in raw mode and a
// pipe that wakes the lock's thread. Plain file descriptors; no state of the lock.

#include <string>

namespace locksim {

// "what: <errno text>", for the reason a call failed.
std::string errnoText(const char *what);

// Closes fd when open and marks it closed (-1).
void closeFd(int &fd);

struct PseudoTerminal {
    // Non-blocking, close-on-exec: the lock's end of the cable.
    int master = -1;
    // Kept open by the lock for its whole life: with no slave open at all the master
    // reports a hang-up, and the raw settings would be lost between clients.
    int slave = -1;
    std::string slaveName; // e.g. "/dev/pts/7": the port the program opens
};

// Opens a pseudo-terminal with both sides raw. False, with the reason in *error and
// nothing left open, when it cannot be made.
bool openPseudoTerminal(PseudoTerminal *pty, std::string *error);

// A pipe whose ends are both non-blocking and close-on-exec.
bool openWakePipe(int *readEnd, int *writeEnd, std::string *error);

} // namespace locksim
