#include "lockconnection.h"

#include "messages.h"
#include "protocol.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#ifdef Q_OS_UNIX
#include <poll.h>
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

bool isDeviceError(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError
        || error == QSerialPort::ResourceError;
}

} // namespace

struct LockConnection::Port {
    explicit Port(const QString &name) : serial(name) { }
    QSerialPort serial;
    // A reply was cut off (deadline or length) while its line went on: what
    // follows up to the next LF belongs to it.
    bool midLine = false;
    SteadyClock::time_point lastByteAt;

    // Why the device is gone, when the system says so; nullopt while it is there.
    // Qt reports a read that returned nothing as a ReadError, and a Unix tty can
    // wake a poll with nothing to read; only a line that is hung up is really gone
    // there, and then errno's text (what errorString() holds) is stale, so the
    // reason is said plainly.
    std::optional<QString> goneReason()
    {
#ifdef Q_OS_UNIX
        pollfd fd{static_cast<int>(serial.handle()), POLLIN, 0};
        if (::poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return Messages::deviceHungUp;
        serial.clearError();
        return std::nullopt;
#else
        if (isDeviceError(serial.error()))
            return serial.errorString();
        serial.clearError();
        return std::nullopt;
#endif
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
    QSerialPort &serial = m_port->serial;
    // Let the port take in what has arrived, then drop it: a late reply, or a
    // line the lock sent of its own accord, would otherwise pass for the next one.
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

bool LockConnection::closeIfGone()
{
    const std::optional<QString> reason = m_port->goneReason();
    if (reason)
        closeLost(*reason);
    return reason.has_value();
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
        if (!m_port)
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
            if (isDeviceError(serial.error()) && closeIfGone())
                return false;
            serial.clearError();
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
                return QByteArray();
            }
            if (serial.bytesAvailable() == 0) {
                const qint64 wait = std::min(quiet.remainingTime(), deadline.remainingTime());
                if (!serial.waitForReadyRead(int(wait))) {
                    if (isDeviceError(serial.error()) && closeIfGone())
                        return std::nullopt;
                    serial.clearError();
                    if (quiet.hasExpired()) {
                        // A second without a byte: the line is over, and the reply
                        // is what came (unless it had outgrown the limit).
                        m_port->midLine = false;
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
            if (lf >= 0)
                return overlong ? QByteArray() : reply;
        }
    });
}

std::optional<QByteArray> LockConnection::query(const Exchange &exchange, const QString &command)
{
    if (!send(exchange, command))
        return std::nullopt;
    return readReply(exchange);
}
