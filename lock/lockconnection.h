#pragma once

#include "lockresult.h"
#include "replyrule.h"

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
// Every byte the lock sends, while a read waits or not, goes to the port's
// ReplyRule, which decides which line answers which command; this class keeps
// the port, the waits and the failures.
class LockConnection
{
public:
    using Ask = ReplyRule::Ask;
    // The steady clock the waits are measured with.
    using SteadyNow = std::function<ReplyRule::Time()>;
    explicit LockConnection(SteadyNow now = std::chrono::steady_clock::now);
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
    // what the lock has sent is taken in, what the driver still holds beyond
    // it is dropped (a line cut there is nobody's), and a new exchange begins.
    std::optional<LockFailure> prepare();
    // Sends one command (framed with CR), asking what ask says. A failure
    // means the connection ended.
    std::optional<LockFailure> send(const QString &command, Ask ask);

    // Reads the answer to the command sent last, as ReplyRule decides it: the
    // line without its line end, or an empty reply when the read gives up (a
    // second with no byte of a line that could be the answer, three seconds in
    // all, or a reply gone wrong).
    LockResult<QByteArray> readReply();
    // send() then readReply().
    LockResult<QByteArray> query(const QString &command, Ask ask);

    // How long until no line of the time's form can still come for a command
    // sent before; nullopt: none can. What has arrived is taken in first.
    std::optional<std::chrono::milliseconds> untilSettled();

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

    // Whether the exchange under way is to be given up (the program is
    // closing): sends and reads then end with a GivenUp failure within
    // kGiveUpCheckMs, sending nothing more. Unset: an exchange runs to its end.
    void setGiveUp(std::function<bool()> giveUp) { m_giveUp = std::move(giveUp); }
    static constexpr int kGiveUpCheckMs = 200;

private:
    struct Port;
    bool waitForBytes(int ms);
    bool closeIfGone();                              // true when it closed the port
    void closeLost(LockFailure::Kind kind, const QString &text = {});
    LockFailure takeLost(); // why the connection ended, handed over once

    const SteadyNow m_now;
    std::unique_ptr<Port> m_port;
    std::optional<LockFailure> m_lost; // why the last connection ended, until it is reported
    Faults m_faults;
    std::function<bool()> m_giveUp;
    // The failure that ends an exchange given up; nullopt while it goes on.
    std::optional<LockFailure> givenUp() const;
    // A wait of ms, cut to kGiveUpCheckMs while the exchange may be given up.
    int waitStep(qint64 ms) const;
};
