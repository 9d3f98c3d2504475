#include "lockconnection.h"

#include "protocol.h"

#include <QDeadlineTimer>
#include <QThread>

#ifdef Q_OS_UNIX
#include <poll.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

#include <algorithm>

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
    explicit Port(const QString &name) : name(name), serial(name) { }
    const QString name; // as it was opened, which portName() does not keep
    QSerialPort serial;
    // A reply was cut off (deadline or length) while its line went on: what
    // follows up to the next LF belongs to it.
    bool midLine = false;
    // The lock was sent a command whose reply has not been read whole.
    bool owed = false;
    SteadyClock::time_point lastByteAt;

    // Why the device is gone, when the system says so; nullopt while it is there.
    // The serial layer's own errors do not decide it: Qt reports a read that
    // returned nothing as a ReadError, a Unix tty can wake a poll with nothing to
    // read, and on Windows a cancelled comm-event wait comes as a ResourceError,
    // none of which is a removal.
    std::optional<LockFailure> gone()
    {
#ifdef Q_OS_UNIX
        // Only a line that is hung up is gone; errno's text (what errorString()
        // holds) is stale then.
        pollfd fd{static_cast<int>(serial.handle()), POLLIN, 0};
        if (::poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return LockFailure{LockFailure::Kind::HungUp, name, {}};
#elif defined(Q_OS_WIN)
        // A removed device fails every call on its handle.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(serial.handle(), &errors, &status))
            return LockFailure{LockFailure::Kind::DeviceGone, name,
                               qt_error_string(int(GetLastError()))};
#endif
        serial.clearError();
        return std::nullopt;
    }
};

LockConnection::LockConnection() = default;

LockConnection::~LockConnection()
{
    close();
}

QString LockConnection::portName() const
{
    return m_port ? m_port->name : QString();
}

std::optional<LockFailure> LockConnection::open(const QString &portName)
{
    close(); // opened only while none is open; never leave one behind
    auto port = std::make_unique<Port>(portName);
    QSerialPort &serial = port->serial;
    serial.setBaudRate(QSerialPort::Baud115200);
    serial.setDataBits(QSerialPort::Data8);
    serial.setParity(QSerialPort::NoParity);
    serial.setStopBits(QSerialPort::OneStop);
    serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!serial.open(QIODevice::ReadWrite))
        return LockFailure{LockFailure::Kind::OpenFailed, portName, serial.errorString()};
    // Pseudo-terminals and some adapters have no modem lines; that is no reason
    // to refuse the port.
    for (auto assertSignal : {&QSerialPort::setDataTerminalReady, &QSerialPort::setRequestToSend}) {
        if (!(serial.*assertSignal)(true))
            serial.clearError();
    }
    serial.clear(); // whatever the port held from before is no reply of ours
    m_port = std::move(port);
    m_lost.reset();
    return std::nullopt;
}

void LockConnection::close()
{
    if (!m_port)
        return;
    m_port->serial.close();
    m_port.reset();
}

void LockConnection::closeLost(LockFailure::Kind kind, const QString &text)
{
    m_lost = LockFailure{kind, portName(), text};
    close();
}

LockFailure LockConnection::takeLost()
{
    // Without a recorded reason the port was closed under the caller: as good as hung up.
    const LockFailure failure = m_lost.value_or(LockFailure{LockFailure::Kind::HungUp, portName(), {}});
    m_lost.reset();
    return failure;
}

bool LockConnection::closeIfGone()
{
    std::optional<LockFailure> failure = m_port->gone();
    if (!failure && m_faults.deviceGone && m_faults.deviceGone())
        failure = LockFailure{LockFailure::Kind::HungUp, portName(), {}};
    if (!failure)
        return false;
    m_lost = failure;
    close();
    return true;
}

std::optional<LockFailure> LockConnection::prepare()
{
    if (!m_port)
        return std::exchange(m_lost, std::nullopt);
    if (closeIfGone())
        return takeLost();
    if (m_port->owed) {
        if (!settle())
            return takeLost();
        return std::nullopt;
    }
    QSerialPort &serial = m_port->serial;
    // Let the port take in what has arrived, then drop it: a line the lock sent
    // of its own accord would otherwise pass for the next reply.
    serial.waitForReadyRead(0);
    if (closeIfGone())
        return takeLost();
    const QByteArray stale = serial.readAll();
    serial.clear(QSerialPort::Input);
    const auto now = SteadyClock::now();
    if (!stale.isEmpty())
        m_port->lastByteAt = now;
    // A cut-off line has ended once its LF came, or once it went quiet.
    if (stale.contains('\n') || now - m_port->lastByteAt >= std::chrono::milliseconds(kQuietMs))
        m_port->midLine = false;
    return std::nullopt;
}

bool LockConnection::owesReply() const
{
    return m_port && m_port->owed;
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

std::optional<LockFailure> LockConnection::send(const QString &command)
{
    if (!m_port || (m_port->owed && !settle()))
        return takeLost();
    const QByteArray bytes = frameCommand(command);
    QSerialPort &serial = m_port->serial;
    if (serial.write(bytes) != bytes.size()) {
        closeLost(LockFailure::Kind::WriteFailed,
                  serial.error() != QSerialPort::NoError ? serial.errorString() : QString());
        return takeLost();
    }
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    while (serial.bytesToWrite() > 0) {
        if (serial.waitForBytesWritten(int(deadline.remainingTime())))
            continue;
        if (closeIfGone())
            return takeLost();
        serial.clearError();
        if (deadline.hasExpired()) {
            // Bytes that cannot be handed over mean a line that no longer works.
            closeLost(LockFailure::Kind::WriteTimedOut);
            return takeLost();
        }
    }
    return std::nullopt;
}

LockResult<QByteArray> LockConnection::readReply()
{
    if (!m_port)
        return takeLost();
    QSerialPort &serial = m_port->serial;
    QByteArray reply;
    bool overlong = false; // past kMaxReplyBytes: no reply, whatever comes
    const QDeadlineTimer deadline(kReadDeadlineMs);
    QDeadlineTimer quiet(kQuietMs); // renewed by every byte that arrives
    for (;;) {
        if (deadline.hasExpired()) {
            // Bytes are still coming: the rest of this line is not the next
            // reply. Checked here, not only after a wait, so a lock that sends
            // faster than it is read cannot outrun the deadline.
            m_port->midLine = true;
            m_port->owed = true;
            return QByteArray();
        }
        if (serial.bytesAvailable() == 0) {
            const qint64 wait = std::min(quiet.remainingTime(), deadline.remainingTime());
            if (!waitForBytes(int(wait))) {
                if (closeIfGone())
                    return takeLost();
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
}

LockResult<QByteArray> LockConnection::query(const QString &command)
{
    if (std::optional<LockFailure> failure = send(command))
        return *failure;
    return readReply();
}
