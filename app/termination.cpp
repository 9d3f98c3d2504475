#include "termination.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#endif

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe calls here: the event loop reads the byte.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void quitOnTerminationRequests(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false); // once is enough
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The terminal it was started from closing: by default that ends the process
    // at once, in the middle of an exchange.
    ::sigaction(SIGHUP, &action, nullptr);
}
#endif

#ifdef Q_OS_WIN
namespace {
std::atomic_bool finished = false;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // For the rest Windows ends the process as soon as this returns: wait until
    // the program has finished its exchange and closed the port (Windows allows
    // a few seconds).
    for (int waited = 0; !finished && waited < 100; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return TRUE;
}
} // namespace

void quitOnTerminationRequests(QCoreApplication &app)
{
    // Connected last, so it runs after the rest of what quitting does.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { finished = true; },
                     Qt::DirectConnection);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // The end of a session without a console: Qt sends aboutToQuit as it gets
    // WM_ENDSESSION, and the program finishes there.
}
#endif
