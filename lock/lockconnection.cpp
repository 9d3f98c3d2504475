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

using SteadyClock = std::chrono::steady_clock;

// A read ends when a second passes without a byte...
constexpr int kQuietMs = 1000;
// ...and, whatever arrives, after this. The lock's longest reply is a few dozen
// bytes, and even kMaxReplyBytes take 0.36 s at 115200 baud; a lock that takes up
// to the quiet second to start answering is whole well within 3 s. What is still
// coming then is not a lock answering but one dripping or babbling.
constexpr int kReadDeadlineMs = 3000;
// An answer its read gave up on is looked out for until this long after its
// command: the read's deadline, and the quiet second a line may start after it.
constexpr int kOwedMs = kReadDeadlineMs + kQuietMs;
// Writes are small and a working port takes them at once; a bound still keeps a
// stuck driver from holding the line for ever.
constexpr int kWriteTimeoutMs = 5000;
// A wait that failed at once with an error the system does not confirm is
// tried again after this, rather than at once.
constexpr int kFailedWaitPauseMs = 10;

} // namespace

struct LockConnection::Port {
    explicit Port(const QString &name) : name(name), serial(name)
    {
        // Bytes are taken in whenever the thread's loop or a wait runs, also
        // between exchanges: this is when the last of them came.
        QObject::connect(&serial, &QSerialPort::readyRead, [this] { lastByteAt = SteadyClock::now(); });
    }
    const QString name; // as it was opened, which portName() does not keep
    QSerialPort serial;
    // A line was cut off (by a read's deadline, or by the end of what was
    // dropped) while it went on: what follows up to the next LF belongs to it.
    bool midLine = false;
    // Answers that reads gave up on, oldest first: each may still come until
    // its time. The lock answers in order, so the first line that can be one
    // of them is that one, and the ones before it will not come.
    struct Owed {
        AnswerTest canBe;
        SteadyClock::time_point until;
    };
    std::vector<Owed> owed;
    SteadyClock::time_point sentAt; // when the last command was handed over
    SteadyClock::time_point lastByteAt;
    // The last line taken as an answer, or dropped as an owed one, until a
    // copy of it has come (a lock that says everything twice sends one copy of
    // each answer) or the next exchange begins.
    QByteArray copyOf;
    bool linesOfItsOwn = false; // see sendsLinesOfItsOwn()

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
    QSerialPort &serial = m_port->serial;
    // Let the port take in what has arrived, then drop it: a line the lock sent
    // of its own accord would otherwise pass for the next reply.
    serial.waitForReadyRead(0);
    if (closeIfGone())
        return takeLost();
    dropLines(serial.readAll());
    serial.clear(QSerialPort::Input);
    // A copy that has not come by now is not told from an answer of this
    // exchange's, which may well be the same words again.
    m_port->copyOf.clear();
    return std::nullopt;
}

void LockConnection::dropLines(const QByteArray &bytes)
{
    Port &port = *m_port;
    qsizetype from = 0;
    for (qsizetype lf = bytes.indexOf('\n'); lf >= 0; from = lf + 1, lf = bytes.indexOf('\n', from)) {
        if (std::exchange(port.midLine, false))
            continue; // the end of a line cut off before
        const QByteArray line = bytes.mid(from, lf + 1 - from);
        if (!isCopyOrOwed(line))
            port.linesOfItsOwn = true;
    }
    if (from < bytes.size())
        port.midLine = true;
    // A cut-off line has ended once it went quiet.
    if (SteadyClock::now() - port.lastByteAt >= std::chrono::milliseconds(kQuietMs))
        port.midLine = false;
}

bool LockConnection::isCopyOrOwed(const QByteArray &line)
{
    Port &port = *m_port;
    if (line == port.copyOf) {
        port.copyOf.clear();
        return true;
    }
    if (!payOwed(line))
        return false;
    port.copyOf = line;
    return true;
}

bool LockConnection::sendsLinesOfItsOwn() const
{
    return m_port && m_port->linesOfItsOwn;
}

bool LockConnection::payOwed(const QByteArray &line)
{
    std::vector<Port::Owed> &owed = m_port->owed;
    const auto now = SteadyClock::now();
    std::erase_if(owed, [&](const Port::Owed &o) { return o.until <= now; });
    const auto paid = std::find_if(owed.begin(), owed.end(), [&](const Port::Owed &o) {
        return !o.canBe || o.canBe(line);
    });
    if (paid == owed.end())
        return false;
    owed.erase(owed.begin(), paid + 1);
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

std::optional<LockFailure> LockConnection::send(const QString &command)
{
    if (!m_port)
        return takeLost();
    if (std::optional<LockFailure> failure = givenUp())
        return failure;
    const QByteArray bytes = frameCommand(command);
    QSerialPort &serial = m_port->serial;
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
    m_port->sentAt = SteadyClock::now();
    return std::nullopt;
}

LockResult<QByteArray> LockConnection::readReply(const AnswerTest &canBeAnswer)
{
    if (!m_port)
        return takeLost();
    Port &port = *m_port;
    QSerialPort &serial = port.serial;
    const auto giveUp = [&] {
        // The answer may still come: it is looked out for, counted from its command.
        port.owed.push_back({canBeAnswer, port.sentAt + std::chrono::milliseconds(kOwedMs)});
    };
    const auto take = [&](const QByteArray &answer) {
        // Answers come in order: those owed from before will not come after it.
        // Unless the lock sends lines of its own: then the line taken may be
        // one of those, and the owed answers are looked out for all their time.
        if (!port.linesOfItsOwn)
            port.owed.clear();
        port.copyOf = answer;
        return answer;
    };
    QByteArray line;       // the line coming
    bool inLine = false;   // some of it has come, not yet its LF
    bool overlong = false; // past kMaxReplyBytes: not the answer, whatever comes
    const QDeadlineTimer deadline(kReadDeadlineMs);
    // Renewed by every byte that arrives; a line passed over gives back the
    // time it took, so lines that cannot be the answer do not keep the read waiting.
    QDeadlineTimer quiet(kQuietMs);
    QDeadlineTimer quietBeforeLine = quiet;
    for (;;) {
        if (deadline.hasExpired()) {
            // A line still coming is not the next reply either. Checked here, not
            // only after a wait, so a lock that sends faster than it is read
            // cannot outrun the deadline.
            port.midLine = port.midLine || inLine;
            giveUp();
            return QByteArray();
        }
        if (serial.bytesAvailable() == 0) {
            if (std::optional<LockFailure> failure = givenUp())
                return *failure;
            // A wait that ends early changes nothing else.
            if (!waitForBytes(waitStep(std::min(quiet.remainingTime(), deadline.remainingTime())))) {
                if (closeIfGone())
                    return takeLost();
                if (quiet.hasExpired()) {
                    // A second without a byte: the line is over, though its LF
                    // never came (the lock may still be answering). What came
                    // is the answer if it can be.
                    port.midLine = false;
                    if (inLine && !overlong && (!canBeAnswer || canBeAnswer(line)))
                        return take(line);
                    giveUp();
                    return QByteArray();
                }
                continue;
            }
        }
        // Take bytes up to the first LF only: what follows it is the next line's.
        const QByteArray ahead = serial.peek(kMaxReplyBytes + 1);
        const qsizetype lf = ahead.indexOf('\n');
        const QByteArray part = serial.read(lf >= 0 ? lf + 1 : ahead.size());
        port.lastByteAt = SteadyClock::now();
        if (!inLine && !port.midLine)
            quietBeforeLine = quiet;
        quiet.setRemainingTime(kQuietMs);
        if (port.midLine) { // the rest of a line cut off before
            port.midLine = lf < 0;
            if (!port.midLine)
                quiet = quietBeforeLine;
            continue;
        }
        inLine = lf < 0;
        if (!overlong) {
            line += part;
            overlong = line.size() > kMaxReplyBytes;
            if (overlong)
                line.clear();
        }
        if (inLine)
            continue;
        if (overlong) {
            // A line too long to be any answer or any line we know of: the lock's
            // reply gone wrong, which counts as none. Nothing is owed.
            port.owed.clear();
            return QByteArray();
        }
        if (!isCopyOrOwed(line)) {
            if (!canBeAnswer || canBeAnswer(line))
                return take(line);
            port.linesOfItsOwn = true; // passed over
        }
        line.clear();
        quiet = quietBeforeLine;
    }
}

LockResult<QByteArray> LockConnection::query(const QString &command, const AnswerTest &canBeAnswer)
{
    if (std::optional<LockFailure> failure = send(command))
        return *failure;
    return readReply(canBeAnswer);
}
