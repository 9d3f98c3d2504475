#include "winconsole.h"

#include <windows.h>

#include <cstdio>

namespace {

// A stream that already leads somewhere (a file or a pipe the caller set up,
// `ombrix > log.txt`) keeps its place; only one that leads nowhere is pointed
// at the console.
bool leadsNowhere(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
        || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

} // namespace

void attachParentConsole()
{
    const bool out = leadsNowhere(STD_OUTPUT_HANDLE);
    const bool err = leadsNowhere(STD_ERROR_HANDLE);
    if (!out && !err)
        return;
    // Fails when the parent has no console (started from Explorer or the Start
    // menu): then there is nowhere to write, as before.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Qt decides where its own messages go when the application object is made,
    // by whether standard error has a console: this runs before that.
    if (out)
        std::freopen("CONOUT$", "w", stdout);
    if (err)
        std::freopen("CONOUT$", "w", stderr);
}
