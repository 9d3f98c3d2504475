#pragma once

// On Windows the program is a GUI program: started from a console, it gets none
// of its own, and what it prints would go nowhere. attachParentConsole() sends
// standard output and standard error to the console of the program that started
// it, when there is one and they are not already redirected. Elsewhere a program
// simply inherits its terminal, and this does nothing.
#ifdef _WIN32
void attachParentConsole();
#else
inline void attachParentConsole() {}
#endif
