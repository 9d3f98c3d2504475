#include "lockthread.h"
#include "lockworker.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>
#include <string>

// A lock that reports events in bursts of lines while the program is idle
// between exchanges, driven as the window drives the lock: requests in,
// answers out. The lines arrive while nobody reads the port, many reads of the
// serial layer ending one after another, and every exchange after them still
// gets its own answers. On Windows the serial layer's reads and the waits of
// an exchange meet here, as they do under a flood.
class TestBurstLock : public OmbrixTest
{
    Q_OBJECT

    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<LockThread> lock;
    QList<LockAnswer> answers;

    // The answer to one request, asked with the lock's port typed in.
    LockAnswer ask(LockRequest::Kind kind)
    {
        const qsizetype before = answers.size();
        lock->ask(LockRequest{kind, Family::Utc, portOf(*sim)});
        // Every exchange has its deadlines, and a clock setting waits for its
        // second first: a worker that has not answered by then is stuck, and
        // could not be ended either (the window would show "Arbetar..." for
        // ever). Said at once, rather than waiting for the test's watchdog.
        if (!QTest::qWaitFor([&] { return answers.size() > before; }, 10000))
            qFatal("The lock worker did not answer within 10 s");
        return answers.last();
    }

    // The lock's own answer, whole, for each kind of request.
    static bool isRight(const LockAnswer &answer)
    {
        static const QRegularExpression timeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        static const QRegularExpression date(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d$"));
        if (const auto *serial = std::get_if<SerialNumber>(&answer))
            return serial->number == QStringLiteral("1234567");
        if (const auto *time = std::get_if<LockTime>(&answer))
            return timeOfDay.match(time->time).hasMatch() && date.match(time->date).hasMatch();
        if (const auto *setting = std::get_if<ClockSetting>(&answer))
            return setting->accepted;
        return false;
    }

    static QString describe(const LockAnswer &answer)
    {
        if (const auto *serial = std::get_if<SerialNumber>(&answer))
            return QStringLiteral("serial number '%1'").arg(serial->number.value_or(QStringLiteral("(none)")));
        if (const auto *time = std::get_if<LockTime>(&answer))
            return QStringLiteral("time '%1', date '%2'").arg(time->time, time->date);
        if (const auto *setting = std::get_if<ClockSetting>(&answer))
            return QStringLiteral("clock set, read back '%1'%2")
                .arg(setting->reportedTime, setting->accepted ? QString() : QStringLiteral(", not accepted"));
        const auto &failure = std::get<LockFailure>(answer);
        return QStringLiteral("failure %1 on %2: %3").arg(int(failure.kind)).arg(failure.port, failure.systemText);
    }

protected:
    void initTest() override
    {
        sim = startSimLock();
        lock = std::make_unique<LockThread>(new LockWorker());
        connect(lock.get(), &LockThread::answered, this,
                [this](const LockRequest &, const LockAnswer &answer) { answers.append(answer); });
    }

private slots:
    void cleanup()
    {
        lock.reset(); // finish(): the worker and its port go
        QCoreApplication::sendPostedEvents(this);
        answers.clear();
        sim.reset();
    }

    void answersAfterBursts_data()
    {
        QTest::addColumn<int>("kind"); // LockRequest::Kind
        QTest::newRow("serial number") << int(LockRequest::Kind::CheckSerial);
        QTest::newRow("time and date") << int(LockRequest::Kind::CheckTime);
        QTest::newRow("clock setting") << int(LockRequest::Kind::SetClock);
    }

    void answersAfterBursts()
    {
        QFETCH(int, kind);
        constexpr int kBursts = 6;
        constexpr int kLinesPerBurst = 40;
        for (int burst = 0; burst < kBursts; ++burst) {
            // Each line written on its own: one read of the serial layer each.
            for (int line = 0; line < kLinesPerBurst; ++line)
                sim->sendUnsolicited("EVT door " + std::to_string(burst) + "." + std::to_string(line) + "\r\n");
            // Taken in by the serial layer while the worker waits for requests,
            // once the first request has opened the port.
            if (burst > 0)
                QVERIFY(QTest::qWaitFor([&] { return sim->unread() == 0; }, 10000));
            QTest::qWait(50);
            const LockAnswer answer = ask(LockRequest::Kind(kind));
            QVERIFY2(isRight(answer), qPrintable(QStringLiteral("after burst %1: %2").arg(burst).arg(describe(answer))));
        }
    }
};

QTEST_GUILESS_MAIN(TestBurstLock)
#include "tst_burstlock.moc"
