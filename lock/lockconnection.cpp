#include "lockconnection.h"

#include "protocol.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

struct LockConnection::Port {
    explicit Port(const QString &name) : name(name), serial(name) { }

    const QString name; // as it was opened, which portName() does not keep
    QSerialPort serial;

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
            return LockFailure{LockFailure::Kind::DeviceGone, name, qt_error_string(int(GetLastError()))};
#endif
        serial.clearError();
        return std::nullopt;
    }
};

LockConnection::LockConnection(Events events) : m_events(std::move(events))
{
    for (std::function<void()> *told : {&m_events.readyRead, &m_events.trouble, &m_events.written}) {
        if (!*told)
            *told = [] {};
    }
}

template <typename F>
void LockConnection::handle(F &&told)
{
    ++m_handling;
    told();
    if (--m_handling == 0)
        m_closed.clear();
}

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
    QObject::connect(&serial, &QSerialPort::readyRead, [this] {
        handle([this] {
            if (m_faults.serialError && m_faults.serialError() != QSerialPort::NoError)
                m_events.trouble();
            else
                m_events.readyRead();
        });
    });
    QObject::connect(&serial, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError)
            handle([this] { m_events.trouble(); });
    });
    QObject::connect(&serial, &QSerialPort::bytesWritten, [this] { handle([this] { m_events.written(); }); });
    m_port = std::move(port);
    m_lost.reset();
    return std::nullopt;
}

void LockConnection::close()
{
    if (!m_port)
        return;
    // Taken out first: closing may report an error, and nobody is to hear it.
    std::unique_ptr<Port> port = std::move(m_port);
    QObject::disconnect(&port->serial, nullptr, nullptr, nullptr);
    port->serial.close();
    if (m_handling > 0)
        m_closed.push_back(std::move(port));
}

LockFailure LockConnection::closeLost(LockFailure::Kind kind, const QString &text)
{
    m_lost = LockFailure{kind, portName(), text};
    close();
    return *m_lost;
}

std::optional<LockFailure> LockConnection::checkGone()
{
    if (!m_port)
        return std::nullopt;
    std::optional<LockFailure> failure = m_port->gone();
    if (!failure && m_faults.deviceGone && m_faults.deviceGone())
        failure = LockFailure{LockFailure::Kind::HungUp, portName(), {}};
    if (!failure)
        return std::nullopt;
    m_lost = failure;
    close();
    return failure;
}

QByteArray LockConnection::readAll()
{
    return m_port ? m_port->serial.readAll() : QByteArray();
}

std::optional<LockFailure> LockConnection::write(const QByteArray &bytes)
{
    if (!m_port)
        return m_lost.value_or(LockFailure{LockFailure::Kind::HungUp, {}, {}});
    QSerialPort &serial = m_port->serial;
    if (serial.write(bytes) != bytes.size()) {
        return closeLost(LockFailure::Kind::WriteFailed,
                         serial.error() != QSerialPort::NoError ? serial.errorString() : QString());
    }
    return std::nullopt;
}

qint64 LockConnection::bytesToWrite() const
{
    return m_port ? m_port->serial.bytesToWrite() : 0;
}
