#pragma once
// A connection to a new simulated lock, used as the lock worker uses it.

#include "lockconnection.h"
#include "simfixture.h"

#include <QTest>

#include <memory>
#include <optional>

class SimLineFixture
{
protected:
    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<LockConnection> ser;

    // A hung-up line, as this system reports it: on Windows the system says the
    // device has gone, with its own words.
    static constexpr LockFailure::Kind hungUp =
#ifdef Q_OS_WIN
        LockFailure::Kind::DeviceGone;
#else
        LockFailure::Kind::HungUp;
#endif

    void connectTo(locksim::Options options = {})
    {
        sim = startSimLock(std::move(options));
        ser = std::make_unique<LockConnection>();
        QVERIFY(!ser->open(portOf(*sim)));
    }

    void tearDown()
    {
        ser.reset();
        sim.reset();
    }

    // The bytes of a reply; nullopt when the connection ended instead.
    static std::optional<QByteArray> bytesOf(const LockResult<QByteArray> &result)
    {
        if (const auto *bytes = std::get_if<QByteArray>(&result))
            return *bytes;
        return std::nullopt;
    }
    using Ask = LockConnection::Ask;
    std::optional<QByteArray> query(const QString &command, Ask ask) { return bytesOf(ser->query(command, ask)); }
    bool send(const QString &command, Ask ask) { return !ser->send(command, ask); }
};
