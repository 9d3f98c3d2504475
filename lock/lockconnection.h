#pragma once

#include "lockresult.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The serial port to the lock, with the lock's line settings. Like the
// QSerialPort inside it, it is made, used and destroyed on one thread (the lock
// worker's). It neither waits nor reads on its own: the worker is told when
// bytes have come or the port reports trouble, and asks.
class LockConnection
{
public:
    // What the port tells, as it happens (on this thread's event loop).
    struct Events {
        std::function<void()> readyRead;
        std::function<void()> trouble; // an error reported; whether the device is gone is asked with checkGone()
        std::function<void()> written; // bytes handed over to the system
    };
    explicit LockConnection(Events events = {});
    ~LockConnection(); // closes the port, if open
    LockConnection(const LockConnection &) = delete;
    LockConnection &operator=(const LockConnection &) = delete;

    bool isOpen() const { return bool(m_port); }
    // The port of the open connection; empty while none is open.
    QString portName() const;

    // Opens the port with the lock's line settings; on failure the connection
    // stays closed and the failure holds the serial layer's text.
    std::optional<LockFailure> open(const QString &portName);
    void close();

    // A port the system reports gone is closed, and the failure says why.
    std::optional<LockFailure> checkGone();
    // Why the last connection ended, once, if it was lost rather than closed.
    std::optional<LockFailure> takeLost() { return std::exchange(m_lost, std::nullopt); }

    // What has come. The bytes it holds, read by the connection's own call.
    QByteArray readAll();
    // Hands one command's bytes to the port; a failure means the connection ended.
    std::optional<LockFailure> write(const QByteArray &bytes);
    // Bytes given to write() and not yet handed over.
    qint64 bytesToWrite() const;
    // The connection ended for this reason: closed, and the reason kept.
    LockFailure closeLost(LockFailure::Kind kind, const QString &text = {});

    // What a test makes the serial layer and the system report, to show how the
    // connection takes them. An unset member reports the real thing.
    struct Faults {
        // An error the serial layer reports as bytes come, as a cancelled
        // comm-event wait does on Windows (Qt: ResourceError). NoError: none.
        std::function<QSerialPort::SerialPortError()> serialError;
        // The system's word that the device has gone.
        std::function<bool()> deviceGone;
    };
    void setFaults(Faults faults) { m_faults = std::move(faults); }
    const Faults &faults() const { return m_faults; }

private:
    struct Port;
    // Runs what a signal of the port tells; a port closed meanwhile is
    // destroyed only after, since its signal is still being sent.
    template <typename F>
    void handle(F &&told);

    Events m_events;
    std::unique_ptr<Port> m_port;
    int m_handling = 0;
    std::vector<std::unique_ptr<Port>> m_closed;
    std::optional<LockFailure> m_lost;
    Faults m_faults;
};
