#pragma once

class QCoreApplication;

// Ends the program as closing its window does when the system asks it to end:
// SIGTERM, SIGINT and SIGHUP on Unix; on Windows, Ctrl+C, Ctrl+Break, the console
// window closing, logoff and shutdown. The event loop is quit, so the running
// exchange finishes and the port is closed before the process goes.
void quitOnTerminationRequests(QCoreApplication &app);
