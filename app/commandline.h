#pragma once

#include <optional>

// The program's command line: --help and --version answer and end the program;
// Qt's own options are let through for the application object; anything else
// ends it with a one-line error and status 2. It is read before the window's
// application object exists, so none of this needs a display. Where the window
// cannot open (no display, or a platform named that Qt does not have), the
// program says so in one line and ends with status 1.
// Returns the status to exit with, or nullopt when the window is to open.
std::optional<int> answerCommandLine(int argc, char **argv);
