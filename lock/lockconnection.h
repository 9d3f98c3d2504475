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
// mistaken for it. A read is told what its answer looks like, and passes over
// a line that cannot be it (a copy of an answer, a line the lock sent of its
// own accord, another command's reply). When a read gives up, its answer is
// owed: for four seconds from its command, the first line that can be it is
// taken for it, whatever is being read then, and dropped. The lock answers in
// order, so that line comes before any answer to a later command.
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
    // what the lock sent while nobody was reading is dropped (an owed answer
    // among it is paid), so that none of it passes for this exchange's reply.
    std::optional<LockFailure> prepare();
    // Sends one command (framed with CR). A failure means the connection ended.
    std::optional<LockFailure> send(const QString &command);

    // Whether a whole line, as it came (with its line end), can be the answer
    // a read waits for. Unset: any line can.
    using AnswerTest = std::function<bool(const QByteArray &line)>;
    // Reads the answer to what was sent last: the first whole line, up to and
    // including its LF, that canBeAnswer allows and that is not an owed answer
    // come late; lines before it are passed over. A line whose LF has not come
    // a second after its last byte is whole too. The read gives up when a
    // second passes with no byte of a line that could still be the answer, or
    // at its deadline: then the answer is owed, and the read gives an empty
    // reply. A line not whole by the deadline is never the answer (the rest of
    // it is dropped); a line longer than kMaxReplyBytes is the reply gone wrong:
    // the read gives an empty reply, and nothing is owed.
    LockResult<QByteArray> readReply(const AnswerTest &canBeAnswer = {});
    // send() then readReply().
    LockResult<QByteArray> query(const QString &command, const AnswerTest &canBeAnswer = {});

    // True once the lock has sent, since the port was opened, a whole line that
    // answered nothing: one passed over by a read, or one that came between
    // exchanges, unless it was an owed answer or the single copy of the line
    // before it. What such a lock sends cannot be told from an answer whose
    // form is the lock's own.
    bool sendsLinesOfItsOwn() const;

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
    void dropLines(const QByteArray &bytes);         // what came while nobody read
    bool payOwed(const QByteArray &line);            // true when it is an owed answer, come late
    bool isCopyOrOwed(const QByteArray &line);       // the copy of the line before, or payOwed()
    bool waitForBytes(int ms);
    bool closeIfGone();                              // true when it closed the port
    void closeLost(LockFailure::Kind kind, const QString &text = {});
    LockFailure takeLost(); // why the connection ended, handed over once

    std::unique_ptr<Port> m_port;
    std::optional<LockFailure> m_lost; // why the last connection ended, until it is reported
    Faults m_faults;
    std::function<bool()> m_giveUp;
    // The failure that ends an exchange given up; nullopt while it goes on.
    std::optional<LockFailure> givenUp() const;
    // A wait of ms, cut to kGiveUpCheckMs while the exchange may be given up.
    int waitStep(qint64 ms) const;
};
