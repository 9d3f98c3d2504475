#pragma once

#include "lockresult.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The connection to the lock: one serial port, with the lock's line settings
// and framing. Like the QSerialPort inside it, it is made, used and destroyed
// on one thread (the lock worker's); nothing here is shared.
//
// A reply belongs to the command just sent only if nothing older can be
// mistaken for it. So when an earlier reply was not read whole (a read ended
// without its LF), it is owed: before the next command goes out, the line is
// read, and what comes dropped, until it has been quiet for a second.
class LockConnection
{
public:
    LockConnection();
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

    // Readies the line for an exchange: a port the system reports as gone is
    // closed, and the failure says why (the caller opens anew, or reports it);
    // what the lock sent while nobody was reading is dropped, and an owed reply
    // waited out, so that none of it passes for this exchange's reply.
    std::optional<LockFailure> prepare();
    // True when a reply is owed (see above): preparing will then take a second or more.
    bool owesReply() const;

    // Sends one command (framed with CR). A failure means the connection ended.
    std::optional<LockFailure> send(const QString &command);
    // Reads one reply: up to and including its LF, or whatever arrived before a
    // second passed without a byte. A reply that is not whole within the read's
    // deadline, or longer than kMaxReplyBytes, is no reply: it reads as empty,
    // and the rest of its line is dropped.
    LockResult<QByteArray> readReply();
    // send() then readReply().
    LockResult<QByteArray> query(const QString &command);

    // What a test makes the serial layer and the system report, to show how the
    // connection takes them. An unset member reports the real thing.
    struct Faults {
        // An error the serial layer reports as a wait for bytes fails, as a
        // cancelled comm-event wait does on Windows (Qt: ResourceError). NoError:
        // the wait runs as usual.
        std::function<QSerialPort::SerialPortError()> waitError;
        // The system's word that the device has gone.
        std::function<bool()> deviceGone;
    };
    void setFaults(Faults faults) { m_faults = std::move(faults); }

private:
    struct Port;
    bool settle();                                   // false when the device has gone
    bool waitForBytes(int ms);
    bool closeIfGone();                              // true when it closed the port
    void closeLost(LockFailure::Kind kind, const QString &text = {});
    LockFailure takeLost(); // why the connection ended, handed over once

    std::unique_ptr<Port> m_port;
    std::optional<LockFailure> m_lost; // why the last connection ended, until it is reported
    Faults m_faults;
};
