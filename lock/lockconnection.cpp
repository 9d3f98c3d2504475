#include "lockconnection.h"

#include "protocol.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

#include <condition_variable>
#include <functional>
#include <type_traits>

namespace {
constexpr int kInterByteTimeoutMs = 1000;
// Writes are small and a working port takes them at once; a bound still keeps a
// stuck driver from holding the line for ever.
constexpr int kWriteTimeoutMs = 5000;
// Qt reports a read that returned nothing as a ReadError, and a Unix tty can
// wake a poll with nothing to read; only a line that is hung up is really gone.
bool hungUp(QSerialPort &port)
{
#ifdef Q_OS_UNIX
    pollfd fd{static_cast<int>(port.handle()), POLLIN, 0};
    return ::poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    Q_UNUSED(port);
    return true;
#endif
}

} // namespace

// Runs one job at a time for whoever submits it, while the submitter waits. Only
// QSerialPort's blocking calls run here, so the thread needs no event loop; the
// hand-over uses standard primitives, which thread sanitizers can follow.
class LockConnection::IoThread : public QThread
{
public:
    void submit(const std::function<void()> &job)
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return !m_job; });
        m_job = &job;
        const quint64 ticket = ++m_submitted;
        m_wake.notify_one();
        m_idle.wait(lock, [&] { return m_done >= ticket; });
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
            const std::function<void()> *job = m_job;
            lock.unlock();
            (*job)();
            lock.lock();
            m_job = nullptr;
            ++m_done;
            m_idle.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    const std::function<void()> *m_job = nullptr;
    quint64 m_submitted = 0;
    quint64 m_done = 0;
    bool m_stopping = false;
};

template <typename F>
auto LockConnection::onIoThread(F &&f)
{
    Q_ASSERT(QThread::currentThread() != m_io.get());
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        m_io->submit(std::forward<F>(f));
    } else {
        R result{};
        m_io->submit([&] { result = f(); });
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
    onIoThread([this] { closePort(); });
    m_io->stop();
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

bool LockConnection::open(const QString &portName, QString *error)
{
    return onIoThread([&] {
        closePort(); // opened only while none is open; never leave one behind
        auto port = std::make_unique<QSerialPort>(portName);
        port->setBaudRate(QSerialPort::Baud115200);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        if (!port->open(QIODevice::ReadWrite)) {
            *error = port->errorString();
            return false;
        }
        // Pseudo-terminals and some adapters have no modem lines; that is no reason
        // to refuse the port.
        for (auto setLine : {&QSerialPort::setDataTerminalReady, &QSerialPort::setRequestToSend}) {
            if (!((*port).*setLine)(true))
                port->clearError();
        }
        port->clear(); // whatever the port held from before is no reply of ours
        m_port = port.release();
        {
            std::lock_guard lock(m_stateMutex);
            m_portName = portName;
            m_lostReason.clear();
        }
        m_open = true;
        return true;
    });
}

bool LockConnection::deviceGone()
{
    switch (m_port->error()) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
        if (hungUp(*m_port)) {
            lose();
            return true;
        }
        [[fallthrough]];
    default:
        m_port->clearError();
        return false;
    }
}

void LockConnection::lose()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_lostReason = m_port->errorString();
    }
    closePort();
}

void LockConnection::closePort()
{
    m_open = false;
    if (!m_port)
        return;
    m_port->close();
    delete m_port;
    m_port = nullptr;
}

bool LockConnection::send(const QString &command)
{
    const QByteArray bytes = frameCommand(command);
    return onIoThread([&] {
        if (!m_port || deviceGone()) // it may have left while the line was idle
            return false;
        if (m_port->write(bytes) != bytes.size()) {
            lose();
            return false;
        }
        const QDeadlineTimer deadline(kWriteTimeoutMs);
        while (m_port->bytesToWrite() > 0) {
            if (m_port->waitForBytesWritten(int(deadline.remainingTime())))
                continue;
            if (deviceGone())
                return false;
            if (deadline.hasExpired()) {
                // Bytes that cannot be handed over mean a line that no longer works.
                lose();
                return false;
            }
        }
        return true;
    });
}

std::optional<QByteArray> LockConnection::readReply()
{
    return onIoThread([&]() -> std::optional<QByteArray> {
        if (!m_port)
            return std::nullopt;
        QByteArray reply;
        QDeadlineTimer quiet(kInterByteTimeoutMs); // renewed by every byte that arrives
        while (reply.size() < kMaxReplyBytes) {
            if (m_port->bytesAvailable() == 0 && !m_port->waitForReadyRead(int(quiet.remainingTime()))) {
                if (deviceGone())
                    return std::nullopt;
                if (quiet.hasExpired())
                    break; // a second without a byte: the reply is what came
                continue;
            }
            const QByteArray chunk = m_port->peek(kMaxReplyBytes - reply.size());
            const qsizetype lf = chunk.indexOf('\n');
            reply += m_port->read(lf >= 0 ? lf + 1 : chunk.size());
            if (lf >= 0)
                break;
            quiet.setRemainingTime(kInterByteTimeoutMs);
        }
        return reply;
    });
}

std::optional<QByteArray> LockConnection::query(const QString &command)
{
    if (!send(command))
        return std::nullopt;
    return readReply();
}
