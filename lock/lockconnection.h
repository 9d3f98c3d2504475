#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QSerialPort;

// The connection to the lock. A QSerialPort may only be used by the thread that
// owns it, while the tool talks to the lock from the UI thread and from worker
// threads; so the port lives on an I/O thread of the connection's own and every
// call below is carried out there while the caller waits.
//
// Exchanges must not interleave on the wire: whoever runs one holds the line
// (hold()) from its first command to its last reply, opening included, and
// calls the other members only while holding it.
class LockConnection
{
public:
    LockConnection();
    ~LockConnection(); // closes the port, if open, and ends the I/O thread
    LockConnection(const LockConnection &) = delete;
    LockConnection &operator=(const LockConnection &) = delete;

    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(m_line); }

    // False while no port is open.
    explicit operator bool() const { return m_open.load(); }
    QString portName() const;

    // Opens the port with the lock's line settings; on failure *error holds the
    // serial layer's text and the connection stays closed.
    bool open(const QString &portName, QString *error);

    // Sends one command (framed with CR). False when the device has gone: the
    // connection is then closed and lostReason() says why.
    bool send(const QString &command);
    // Reads one reply: up to and including its LF, or whatever arrived before
    // 1 s passed without a byte, or kMaxReplyBytes. nullopt when the device has gone.
    std::optional<QByteArray> readReply();
    // send() then readReply().
    std::optional<QByteArray> query(const QString &command);

    QString lostReason() const;

private:
    template <typename F>
    auto onIoThread(F &&f);
    bool deviceGone(); // on the I/O thread: closes the port if its error means the device left
    void lose();       // on the I/O thread: records why and closes
    void closePort();  // on the I/O thread

    class IoThread;
    std::unique_ptr<IoThread> m_io;
    QSerialPort *m_port = nullptr; // created, used and deleted on the I/O thread only
    std::mutex m_line;
    std::atomic_bool m_open = false;
    mutable std::mutex m_stateMutex;
    QString m_portName;
    QString m_lostReason;
};
