#include "lockthread.h"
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
    LockAnswer ask(LockRequest::Kind kind, Family family = Family::Utc)
    {
        const qsizetype before = answers.size();
        lock->ask(LockRequest{kind, family, portOf(*sim)});
        // Every exchange has its deadlines, and a clock setting waits for its
        // second first: a worker that has not answered by then is stuck, and
        // could not be ended either (the window would show "Arbetar..." for
        // ever). Said at once, rather than waiting for the test's watchdog.
        if (!QTest::qWaitFor([&] { return answers.size() > before; }, 10000))
            qFatal("The lock worker did not answer within 10 s");
        return answers.last();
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
        QTest::addColumn<int>("linesPerBurst");
        QTest::addColumn<int>("bursts");
        // Each line written on its own: one read of the serial layer each.
        QTest::newRow("bursts of single lines") << 40 << 12;
    }

    void answersAfterBursts()
    {
        QFETCH(int, linesPerBurst);
        QFETCH(int, bursts);
        const QRegularExpression timeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        const QRegularExpression date(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d$"));
        for (int burst = 0; burst < bursts; ++burst) {
            const QByteArray round = QByteArray::number(burst);
            for (int line = 0; line < linesPerBurst; ++line)
                sim->sendUnsolicited("EVT door " + std::to_string(burst) + "." + std::to_string(line) + "\r\n");
            // Taken in by the serial layer while the worker waits for requests.
            QTest::qWait(50);
            switch (burst % 3) {
            case 0: {
                const LockAnswer answer = ask(LockRequest::Kind::CheckSerial);
                const auto *serial = std::get_if<SerialNumber>(&answer);
                QVERIFY2(serial && serial->number == QStringLiteral("1234567"), round);
                break;
            }
            case 1: {
                const LockAnswer answer = ask(LockRequest::Kind::CheckTime);
                const auto *time = std::get_if<LockTime>(&answer);
                QVERIFY2(time, round);
                QVERIFY2(timeOfDay.match(time->time).hasMatch(), qPrintable(time->time));
                QVERIFY2(date.match(time->date).hasMatch(), qPrintable(time->date));
                break;
            }
            default: {
                const LockAnswer answer = ask(LockRequest::Kind::SetClock);
                const auto *setting = std::get_if<ClockSetting>(&answer);
                QVERIFY2(setting && setting->accepted, round);
                break;
            }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestBurstLock)
#include "tst_burstlock.moc"
