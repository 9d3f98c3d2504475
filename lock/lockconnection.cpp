#include "lockconnection.h"

#include "messages.h"
#include "protocol.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#ifdef Q_OS_UNIX
#include <poll.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <functional>
#include <type_traits>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A read ends when a second passes without a byte...
constexpr int kQuietMs = 1000;
// ...and, whatever arrives, after this. The lock's longest reply is a few dozen
// bytes, and even kMaxReplyBytes take 0.36 s at 115200 baud; a lock that takes up
// to the quiet second to start answering is whole well within 3 s. What is still
// coming then is not a lock answering but one dripping or babbling.
constexpr int kReadDeadlineMs = 3000;
// Writes are small and a working port takes them at once; a bound still keeps a
// stuck driver from holding the line for ever.
constexpr int kWriteTimeoutMs = 5000;

// A wait that failed at once with an error the system does not confirm is
// tried again after this, rather than at once.
constexpr int kFailedWaitPauseMs = 10;

} // namespace

struct LockConnection::Port {
    explicit Port(const QString &name) : serial(name) { }
    QSerialPort serial;
    // A reply was cut off (deadline or length) while its line went on: what
    // follows up to the next LF belongs to it.
    bool midLine = false;
    SteadyClock::time_point lastByteAt;

    // The lock was sent a command whose reply has not been read whole (nothing,
    // or no LF, came within the read's time): that reply may still arrive, and
    // must not pass for the answer to a later command.
    bool owed = false;

    // Why the device is gone, when the system says so; nullopt while it is there.
    // The serial layer's own errors do not decide it: Qt reports a read that
    // returned nothing as a ReadError, a Unix tty can wake a poll with nothing to
    // read, and on Windows a cancelled comm-event wait comes as a ResourceError,
    // none of which is a removal.
    std::optional<QString> goneReason()
    {
#ifdef Q_OS_UNIX
        // Only a line that is hung up is gone; errno's text (what errorString()
        // holds) is stale then, so the reason is said plainly.
        pollfd fd{static_cast<int>(serial.handle()), POLLIN, 0};
        if (::poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return Messages::deviceHungUp;
#elif defined(Q_OS_WIN)
        // A removed device fails every call on its handle.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(serial.handle(), &errors, &status))
            return qt_error_string(int(GetLastError()));
#endif
        serial.clearError();
        return std::nullopt;
    }
};

// Runs one job for the caller holding the line, while that caller waits: a plain
// rendezvous, since the line already lets only one caller in at a time. Only
// QSerialPort's blocking calls run here, so the thread needs no event loop; the
// hand-over uses standard primitives, which thread sanitizers can follow.
class LockConnection::IoThread : public QThread
{
public:
    void run(const std::function<void()> &job)
    {
        std::unique_lock lock(m_mutex);
        Q_ASSERT(!m_job);
        m_job = &job;
        m_wake.notify_one();
        m_done.wait(lock, [&] { return !m_job; });
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        wait();
        // QThread::wait() synchronises inside Qt; taking the lock once more makes
        // the thread's last steps visibly happen before this object goes away.
        std::lock_guard lock(m_mutex);
    }

protected:
    void run() override
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_job || m_stopping; });
            if (!m_job)
                return;
            lock.unlock();
            (*m_job)();
            lock.lock();
            m_job = nullptr;
            m_done.notify_one();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void()> *m_job = nullptr;
    bool m_stopping = false;
};

template <typename F>
auto LockConnection::onIoThread(const Exchange &exchange, F &&f)
{
    // Cheap enough to check in every build: a caller without the line would
    // interleave its bytes with another exchange's.
    if (!exchange.heldHere(*this))
        qFatal("LockConnection: used by a thread that does not hold the line");
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        m_io->run(std::forward<F>(f));
    } else {
        R result{};
        m_io->run([&] { result = f(); });
        return result;
    }
}

LockConnection::LockConnection()
    : m_io(std::make_unique<IoThread>())
{
    m_io->setObjectName(QStringLiteral("lock I/O"));
    m_io->start();
}

LockConnection::~LockConnection()
{
    const Exchange exchange{std::unique_lock(m_line)};
    onIoThread(exchange, [this] { closePort(); });
    m_io->stop();
}

LockConnection::Exchange LockConnection::beginExchange()
{
    Exchange exchange{std::unique_lock(m_line)};
    onIoThread(exchange, [this] { prepareLine(); });
    return exchange;
}

std::optional<LockConnection::Exchange> LockConnection::tryBeginExchange()
{
    std::unique_lock hold(m_line, std::try_to_lock);
    if (!hold)
        return std::nullopt;
    Exchange exchange(std::move(hold));
    onIoThread(exchange, [this] { prepareLine(); });
    return exchange;
}

QString LockConnection::portName() const
{
    std::lock_guard lock(m_stateMutex);
    return m_portName;
}

QString LockConnection::lostReason() const
{
    std::lock_guard lock(m_stateMutex);
    return m_lostReason;
}

bool LockConnection::open(const Exchange &exchange, const QString &portName, QString *error)
{
    return onIoThread(exchange, [&] {
        closePort(); // opened only while none is open; never leave one behind
        auto port = std::make_unique<Port>(portName);
        QSerialPort &serial = port->serial;
        serial.setBaudRate(QSerialPort::Baud115200);
        serial.setDataBits(QSerialPort::Data8);
        serial.setParity(QSerialPort::NoParity);
        serial.setStopBits(QSerialPort::OneStop);
        serial.setFlowControl(QSerialPort::NoFlowControl);
        if (!serial.open(QIODevice::ReadWrite)) {
            *error = serial.errorString();
            return false;
        }
        // Pseudo-terminals and some adapters have no modem lines; that is no reason
        // to refuse the port.
        for (auto assertSignal : {&QSerialPort::setDataTerminalReady, &QSerialPort::setRequestToSend}) {
            if (!(serial.*assertSignal)(true))
                serial.clearError();
        }
        serial.clear(); // whatever the port held from before is no reply of ours
        m_port = std::move(port);
        {
            std::lock_guard lock(m_stateMutex);
            m_portName = portName;
            m_lostReason.clear();
        }
        m_open = true;
        return true;
    });
}

void LockConnection::close(const Exchange &exchange)
{
    onIoThread(exchange, [this] { closePort(); });
}

void LockConnection::prepareLine()
{
    if (!m_port || closeIfGone())
        return;
    if (m_port->owed) {
        settle();
        return;
    }
    QSerialPort &serial = m_port->serial;
    // Let the port take in what has arrived, then drop it: a line the lock sent
    // of its own accord would otherwise pass for the next reply.
    serial.waitForReadyRead(0);
    if (closeIfGone())
        return;
    const QByteArray stale = serial.readAll();
    serial.clear(QSerialPort::Input);
    const auto now = SteadyClock::now();
    if (!stale.isEmpty())
        m_port->lastByteAt = now;
    // A cut-off line has ended once its LF came, or once it went quiet.
    if (stale.contains('\n') || now - m_port->lastByteAt >= std::chrono::milliseconds(kQuietMs))
        m_port->midLine = false;
}

bool LockConnection::settle()
{
    // A reply is still owed: read, and drop, whatever comes until the line has
    // been quiet for as long as a read waits for a reply. Reading rather than
    // purging matters: some serial layers hand bytes over only while a read is
    // outstanding, after a purge has already been and gone. A lock that never
    // stops sending is given up on at the read's deadline.
    QSerialPort &serial = m_port->serial;
    const QDeadlineTimer deadline(kReadDeadlineMs);
    QDeadlineTimer quiet(kQuietMs);
    while (!quiet.hasExpired() && !deadline.hasExpired()) {
        if (serial.bytesAvailable() > 0) {
            serial.readAll();
            m_port->lastByteAt = SteadyClock::now();
            quiet.setRemainingTime(kQuietMs);
            continue;
        }
        if (!waitForBytes(int(std::min(quiet.remainingTime(), deadline.remainingTime()))) && closeIfGone())
            return false;
    }
    if (quiet.hasExpired())
        m_port->midLine = false;
    m_port->owed = false;
    return true;
}

bool LockConnection::waitForBytes(int ms)
{
    QSerialPort &serial = m_port->serial;
    const QDeadlineTimer until(ms);
    const QSerialPort::SerialPortError injected =
        m_faults.waitError ? m_faults.waitError() : QSerialPort::NoError;
    if (injected == QSerialPort::NoError && serial.waitForReadyRead(ms))
        return true;
    // The wait failed, or its time ran out. Whatever the serial layer says of it,
    // the caller asks the system whether the device is still there; a wait that
    // failed long before its time is not tried again at once.
    const bool failedEarly = injected != QSerialPort::NoError || serial.error() != QSerialPort::NoError;
    serial.clearError();
    if (failedEarly && until.remainingTime() > kFailedWaitPauseMs)
        QThread::msleep(kFailedWaitPauseMs);
    return false;
}

bool LockConnection::closeIfGone()
{
    std::optional<QString> reason = m_port->goneReason();
    if (!reason && m_faults.deviceGone && m_faults.deviceGone())
        reason = Messages::deviceHungUp;
    if (reason)
        closeLost(*reason);
    return reason.has_value();
}

void LockConnection::setFaults(Faults faults)
{
    m_faults = std::move(faults);
}

void LockConnection::closeLost(const QString &why)
{
    {
        std::lock_guard lock(m_stateMutex);
        m_lostReason = why;
    }
    closePort();
}

void LockConnection::closePort()
{
    m_open = false;
    if (!m_port)
        return;
    m_port->serial.close();
    m_port.reset();
}

bool LockConnection::send(const Exchange &exchange, const QString &command)
{
    const QByteArray bytes = frameCommand(command);
    return onIoThread(exchange, [&] {
        if (!m_port || (m_port->owed && !settle()))
            return false;
        QSerialPort &serial = m_port->serial;
        if (serial.write(bytes) != bytes.size()) {
            closeLost(serial.error() != QSerialPort::NoError ? serial.errorString()
                                                              : Messages::writeFailed);
            return false;
        }
        const QDeadlineTimer deadline(kWriteTimeoutMs);
        while (serial.bytesToWrite() > 0) {
            if (serial.waitForBytesWritten(int(deadline.remainingTime())))
                continue;
            if (closeIfGone())
                return false;
            if (deadline.hasExpired()) {
                // Bytes that cannot be handed over mean a line that no longer works.
                closeLost(Messages::writeTimedOut);
                return false;
            }
        }
        return true;
    });
}

std::optional<QByteArray> LockConnection::readReply(const Exchange &exchange)
{
    return onIoThread(exchange, [&]() -> std::optional<QByteArray> {
        if (!m_port)
            return std::nullopt;
        QSerialPort &serial = m_port->serial;
        QByteArray reply;
        bool overlong = false; // past kMaxReplyBytes: no reply, whatever comes
        const QDeadlineTimer deadline(kReadDeadlineMs);
        QDeadlineTimer quiet(kQuietMs); // renewed by every byte that arrives
        for (;;) {
            if (deadline.hasExpired()) {
                // Bytes are still coming: the rest of this line is not the next
                // reply. Checked here, not only after a wait, so a lock that
                // sends faster than it is read cannot outrun the deadline.
                m_port->midLine = true;
                m_port->owed = true;
                return QByteArray();
            }
            if (serial.bytesAvailable() == 0) {
                const qint64 wait = std::min(quiet.remainingTime(), deadline.remainingTime());
                if (!waitForBytes(int(wait))) {
                    if (closeIfGone())
                        return std::nullopt;
                    if (quiet.hasExpired()) {
                        // A second without a byte: the line is over, and the reply
                        // is what came (unless it had outgrown the limit). Its LF
                        // never came, so the lock may still be answering.
                        m_port->midLine = false;
                        m_port->owed = true;
                        return overlong ? QByteArray() : reply;
                    }
                    continue;
                }
            }
            // Take bytes up to the first LF only: what follows it is the next line's.
            const QByteArray ahead = serial.peek(kMaxReplyBytes + 1);
            const qsizetype lf = ahead.indexOf('\n');
            const QByteArray part = serial.read(lf >= 0 ? lf + 1 : ahead.size());
            m_port->lastByteAt = SteadyClock::now();
            quiet.setRemainingTime(kQuietMs);
            if (m_port->midLine) { // the rest of a line cut off before
                m_port->midLine = lf < 0;
                continue;
            }
            if (!overlong) {
                reply += part;
                overlong = reply.size() > kMaxReplyBytes;
                if (overlong)
                    reply.clear();
            }
            if (lf >= 0) {
                m_port->owed = false;
                return overlong ? QByteArray() : reply;
            }
        }
    });
}

std::optional<QByteArray> LockConnection::query(const Exchange &exchange, const QString &command)
{
    if (!send(exchange, command))
        return std::nullopt;
    return readReply(exchange);
}
