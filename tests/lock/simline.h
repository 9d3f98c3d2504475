#pragma once
// A lock worker on the test's own thread, against a new simulated lock that
// discovery finds: a request in, its answer out, as the window asks.

#include "diagnosticlines.h"
#include "lockworker.h"
#include "simfixture.h"

#include <QTest>

#include <memory>
#include <optional>

class SimLineFixture
{
protected:
    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<LockWorker> worker;
    QStringList portsInUse; // each port the worker reported in use, in turn; empty: none
    int listings = 0;       // how often discovery listed the ports, one for each port opened

    // A hung-up line, as this system reports it: on Windows the system says the
    // device has gone, with its own words.
    static constexpr LockFailure::Kind hungUp =
#ifdef Q_OS_WIN
        LockFailure::Kind::DeviceGone;
#else
        LockFailure::Kind::HungUp;
#endif

    // Far longer than any exchange here takes: a read given up takes seconds,
    // and a megabyte has to cross the line.
    static constexpr int kAnswerWithinMs = 60000;

    void connectTo(locksim::Options options = {}, LockConnection::Faults faults = {}, Clock clock = systemNow)
    {
        sim = startSimLock(std::move(options));
        const PortLister listPorts = [this, port = portOf(*sim)] {
            ++listings;
            return QList<ListedPort>{{port, QStringLiteral("AT91 USB to Serial"), QString()}};
        };
        worker = std::make_unique<LockWorker>(std::move(clock), listPorts, std::move(faults));
        QObject::connect(worker.get(), &LockWorker::portInUseChanged,
                         [this](const QString &port) { portsInUse.append(port); });
    }

    void tearDown()
    {
        worker.reset();
        sim.reset();
        portsInUse.clear();
        listings = 0;
    }

    // Asks and waits for the answer; nullopt when none came. The diagnostic
    // lines said meanwhile go to *said, or nowhere.
    std::optional<LockAnswer> ask(LockRequest::Kind kind, Family family = Family::Utc, QString *said = nullptr)
    {
        std::optional<LockAnswer> answer;
        const QMetaObject::Connection taken = QObject::connect(
            worker.get(), &LockWorker::finished,
            [&answer](const LockRequest &, const LockAnswer &a) { answer = a; });
        const QString lines = captureDiagnostics([&] {
            worker->run(LockRequest{kind, family, {}});
            (void)QTest::qWaitFor([&] { return answer.has_value(); }, kAnswerWithinMs);
        });
        QObject::disconnect(taken);
        if (said)
            *said = lines;
        return answer;
    }

    // The answer's value of that kind; nullopt when it holds another, or none came.
    template <typename T>
    static std::optional<T> as(const std::optional<LockAnswer> &answer)
    {
        if (const T *value = answer ? std::get_if<T>(&*answer) : nullptr)
            return *value;
        return std::nullopt;
    }
};
