/* Test-only, preloaded into Wine by scripts/check-windows.sh.
 *
 * A pseudo-terminal has no modem lines, so the ioctls that read and set them fail
 * there. Wine's wait for serial events reads them, gives up when they fail, and
 * reports the wait as cancelled: a Windows program then hears of arriving bytes
 * only when it happens to read. A cable to the lock has the lines, and a serial
 * driver on Windows ends that wait when a byte arrives. So, on a terminal whose
 * driver refuses them, the lines are answered as those of a cable with DSR, CTS
 * and CD up, and their change counters as never changing. Every other call, and
 * every other descriptor, goes to the C library untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int is_modem_request(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC
        || request == TIOCGICOUNT;
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn real;
    if (!real)
        real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");

    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    const int result = real(fd, request, arg);
    if (result != -1 || !is_modem_request(request) || (errno != ENOTTY && errno != EINVAL))
        return result;
    const int saved = errno;
    if (!isatty(fd)) {
        errno = saved;
        return result;
    }
    switch (request) {
    case TIOCMGET:
        *(int *)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
        break;
    case TIOCGICOUNT:
        memset(arg, 0, sizeof(struct serial_icounter_struct));
        break;
    default: /* setting lines there are none of changes nothing */
        break;
    }
    return 0;
}
