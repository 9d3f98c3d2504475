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
#include <vector>

namespace {

// Writes are small and a working port takes them at once; a bound still keeps a
// stuck driver from holding the line for ever.
constexpr int kWriteTimeoutMs = 5000;
// A wait that failed at once with an error the system does not confirm is
// tried again after this, rather than at once.
constexpr int kFailedWaitPauseMs = 10;

} // namespace

struct LockConnection::Port {
    Port(const QString &name, const SteadyNow &now) : name(name), serial(name)
    {
        // Bytes are read only by the connection's own calls, never in
        // readyRead: Qt's wait on Windows ends only when its buffer has grown,
        // and reading from within its signals during waits was seen to crash
        // under Wine. The signal tells when they came.
        QObject::connect(&serial, &QSerialPort::readyRead, [this, now] { lastArrival = now(); });
    }
    // What the port holds, to the rule, as come at 'at'. read(), not readAll(),
    // which on Windows also starts a read from the driver.
    void takeIn(ReplyRule::Time at)
    {
        while (serial.bytesAvailable() > 0)
            rule.received(serial.read(std::min<qint64>(serial.bytesAvailable(), kMaxReplyBytes)), at);
    }
    // What came while nobody read, as come when the port last said so. The
    // thread's event loop has taken it from the driver: no wait is made for
    // it, since Qt 6.4's notifier on Windows was seen to crash (an empty queue
    // of results, dispatched) when a wait met results the loop had queued.
    void takeInWhatCame(ReplyRule::Time now) { takeIn(lastArrival.value_or(now)); }
    // Between exchanges: what came is taken in, and what the driver still
    // holds beyond it is dropped (a babbling lock's backlog, which the same
    // notifier was seen to crash on far more often when it was left). A line
    // cut there is nobody's.
    void takeInAndDrop(ReplyRule::Time now)
    {
        takeInWhatCame(now);
        serial.clear(QSerialPort::Input);
        rule.lineCut();
    }

    std::optional<ReplyRule::Time> lastArrival;

    const QString name; // as it was opened, which portName() does not keep
    QSerialPort serial;
    ReplyRule rule;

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

LockConnection::LockConnection(SteadyNow now) : m_now(std::move(now)) { }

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
    auto port = std::make_unique<Port>(portName, m_now);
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
    // Let the port take in what has arrived: the rule hears it before the exchange.
    m_port->takeInAndDrop(m_now());
    if (closeIfGone())
        return takeLost();
    m_port->rule.beginExchange(m_now());
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> LockConnection::untilSettled()
{
    if (!m_port)
        return std::nullopt;
    const ReplyRule::Time now = m_now();
    m_port->takeInWhatCame(now);
    const std::optional<ReplyRule::Time> settled = m_port->rule.settledAt(now);
    if (!settled)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(*settled - now);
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

std::optional<LockFailure> LockConnection::givenUp() const
{
    if (m_giveUp && m_giveUp())
        return LockFailure{LockFailure::Kind::GivenUp, portName(), {}};
    return std::nullopt;
}

int LockConnection::waitStep(qint64 ms) const
{
    // In short steps, so that giving up is seen soon.
    return int(m_giveUp ? std::min<qint64>(ms, kGiveUpCheckMs) : ms);
}

std::optional<LockFailure> LockConnection::send(const QString &command, Ask ask)
{
    if (!m_port)
        return takeLost();
    if (std::optional<LockFailure> failure = givenUp())
        return failure;
    const QByteArray bytes = frameCommand(command);
    QSerialPort &serial = m_port->serial;
    // What came before the command is no answer to it: the rule hears it first.
    m_port->takeInWhatCame(m_now());
    // Told before the bytes go: an answer may come while the write is waited for.
    m_port->rule.sent(ask, m_now());
    if (serial.write(bytes) != bytes.size()) {
        closeLost(LockFailure::Kind::WriteFailed,
                  serial.error() != QSerialPort::NoError ? serial.errorString() : QString());
        return takeLost();
    }
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    while (serial.bytesToWrite() > 0) {
        if (std::optional<LockFailure> failure = givenUp())
            return failure;
        if (serial.waitForBytesWritten(waitStep(deadline.remainingTime())))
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
    ReplyRule &rule = m_port->rule;
    QSerialPort &serial = m_port->serial;
    for (;;) {
        const ReplyRule::Time now = m_now();
        if (serial.bytesAvailable() > 0)
            m_port->takeIn(now);
        rule.tick(now);
        if (rule.read() != ReplyRule::Read::Waiting)
            break;
        if (std::optional<LockFailure> failure = givenUp())
            return *failure;
        const auto span = std::chrono::ceil<std::chrono::milliseconds>(rule.wakeAt() - now);
        // What comes during the wait is handed to the rule as it comes.
        if (!waitForBytes(waitStep(std::max<qint64>(span.count(), 1))) && closeIfGone())
            return takeLost();
    }
    return rule.read() == ReplyRule::Read::Answered ? rule.answer() : QByteArray();
}

LockResult<QByteArray> LockConnection::query(const QString &command, Ask ask)
{
    if (std::optional<LockFailure> failure = send(command, ask))
        return *failure;
    return readReply();
}
