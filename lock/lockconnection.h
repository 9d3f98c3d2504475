#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The connection to the lock. A QSerialPort may only be used by the thread that
// owns it, while the tool talks to the lock from the UI thread and from worker
// threads; so the port lives on an I/O thread of the connection's own and every
// call below is carried out there while the caller waits.
//
// Exchanges must not interleave on the wire: whoever runs one begins it
// (beginExchange()), which gives them the line until the returned Exchange goes
// away, opening included. Every call that touches the wire takes the Exchange,
// and checks that it is the caller's.
class LockConnection
{
public:
    class Exchange;

    LockConnection();
    ~LockConnection(); // closes the port, if open, and ends the I/O thread
    LockConnection(const LockConnection &) = delete;
    LockConnection &operator=(const LockConnection &) = delete;

    // Waits for the line, then readies it: a port that the system reports as
    // gone is closed (so the caller opens anew), and whatever the lock sent while
    // nobody was reading is dropped, so it cannot pass for this exchange's reply.
    //
    // A reply belongs to the command just sent only if nothing older can be
    // mistaken for it. So when an earlier reply was not read whole (a read ended
    // without its LF), it is owed: before the next command goes out, the line is
    // read, and what comes dropped, until it has been quiet for a second.
    [[nodiscard]] Exchange beginExchange();
    // The same, but only if the line is free now.
    [[nodiscard]] std::optional<Exchange> tryBeginExchange();

    // False while no port is open.
    explicit operator bool() const { return m_open.load(); }
    QString portName() const;

    // Opens the port with the lock's line settings; on failure *error holds the
    // serial layer's text and the connection stays closed.
    bool open(const Exchange &exchange, const QString &portName, QString *error);

    // Closes the port, if open.
    void close(const Exchange &exchange);

    // Sends one command (framed with CR). False when the device has gone: the
    // connection is then closed and lostReason() says why.
    bool send(const Exchange &exchange, const QString &command);
    // Reads one reply: up to and including its LF, or whatever arrived before a
    // second passed without a byte. A reply that is not whole within the read's
    // deadline, or longer than kMaxReplyBytes, is no reply: it reads as empty,
    // and the rest of its line is dropped. nullopt when the device has gone.
    std::optional<QByteArray> readReply(const Exchange &exchange);
    // send() then readReply().
    std::optional<QByteArray> query(const Exchange &exchange, const QString &command);

    // Why the last connection ended, in words for the status.
    QString lostReason() const;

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
    // Set before the first exchange.
    void setFaults(Faults faults);

private:
    struct Port;
    class IoThread;
    template <typename F>
    auto onIoThread(const Exchange &exchange, F &&f);
    void prepareLine();                 // on the I/O thread
    bool settle();                      // on the I/O thread: false when the device has gone
    bool waitForBytes(int ms);          // on the I/O thread
    bool closeIfGone();                 // on the I/O thread: true when it closed the port
    void closeLost(const QString &why); // on the I/O thread: records why, then closes
    void closePort();                   // on the I/O thread

    std::unique_ptr<IoThread> m_io;
    std::unique_ptr<Port> m_port; // created, used and deleted on the I/O thread only
    std::mutex m_line;
    std::atomic_bool m_open = false;
    mutable std::mutex m_stateMutex;
    QString m_portName;
    QString m_lostReason;
    Faults m_faults;
};

// The line, held by one thread from its first command to its last reply.
class LockConnection::Exchange
{
public:
    Exchange(Exchange &&) noexcept = default;
    Exchange &operator=(Exchange &&) noexcept = default;
    ~Exchange() = default;

    // True when the calling thread holds the line through this exchange.
    bool heldHere(const LockConnection &connection) const
    {
        return m_hold.owns_lock() && m_hold.mutex() == &connection.m_line
            && m_thread == std::this_thread::get_id();
    }

private:
    friend class LockConnection;
    explicit Exchange(std::unique_lock<std::mutex> hold)
        : m_hold(std::move(hold))
    {
    }
    std::unique_lock<std::mutex> m_hold;
    std::thread::id m_thread = std::this_thread::get_id();
};
