#include "lockthread.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>
#include <string>

// The lock worker on a thread of its own, as the window runs it, against a
// simulated lock: the order requests reach the wire in, and what each answers.
class TestLockWorker : public OmbrixTest
{
    Q_OBJECT

    struct Answered {
        LockRequest::Kind kind;
        int presses;
        bool failed;
    };

    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<LockThread> lock;
    QList<Answered> answered;
    std::atomic_int listings = 0;

    // A worker that discovers the simulated lock, counting the listings.
    void startWorker(Clock clock = systemNow)
    {
        const QString port = portOf(*sim);
        const PortLister listPorts = [this, port] {
            ++listings;
            return QList<ListedPort>{{port, QStringLiteral("AT91 USB to Serial"), QString()}};
        };
        lock = std::make_unique<LockThread>(new LockWorker(std::move(clock), listPorts));
        connect(lock.get(), &LockThread::answered, this, [this](const LockRequest &request, const LockAnswer &answer) {
            answered.append({request.kind, request.presses, std::holds_alternative<LockFailure>(answer)});
        });
    }

    static LockRequest request(LockRequest::Kind kind, Family family = Family::Utc)
    {
        return LockRequest{kind, family, {}};
    }

    // Asks them all at once, as quick presses do.
    void ask(const QList<LockRequest> &requests)
    {
        for (const LockRequest &r : requests)
            lock->ask(r);
    }

    void stopWorker()
    {
        lock->finish();
        lock.reset();
    }

    // The commands on the wire, a clock setting's time as Time=*.
    QStringList commands() const
    {
        QStringList out;
        for (const std::string &command : sim->commands())
            out.append(command.rfind("Time=", 0) == 0 ? QStringLiteral("Time=*") : QString::fromStdString(command));
        return out;
    }

private slots:
    void cleanup()
    {
        if (lock)
            stopWorker();
        QCoreApplication::sendPostedEvents(this); // answers on their way, from a test that failed
        answered.clear();
        listings = 0;
        sim.reset();
    }

    void requestsRunInTheOrderAskedAndOpenThePortOnce()
    {
        // A clock setting waits for its second; a query asked after it waits
        // for the setting, so that it reads the time as set. The lock answers a
        // little late, so that each exchange takes a while.
        locksim::Options options;
        options.replyDelay = std::chrono::milliseconds(300);
        sim = startSimLock(options);
        startWorker();
        const QList<LockRequest::Kind> asked = {LockRequest::Kind::SetClock, LockRequest::Kind::CheckTime,
                                                LockRequest::Kind::SetClock, LockRequest::Kind::CheckSerial};
        const QString out = captureStdout([&] {
            ask({request(asked[0], Family::Utc), request(asked[1]), request(asked[2], Family::Local),
                 request(asked[3])});
            QTRY_COMPARE_WITH_TIMEOUT(answered.size(), asked.size(), 30000);
        });
        QList<LockRequest::Kind> kinds;
        for (const Answered &a : answered) {
            QVERIFY(!a.failed);
            kinds.append(a.kind);
        }
        QCOMPARE(kinds, asked);
        QCOMPARE(commands(), (QStringList{"LightSaveFunc=0", "Time=*", "Time?", "Time?", "Date?",
                                          "LightSaveFunc=1", "Time=*", "Time?", "SerNo?"}));
        QCOMPARE(listings.load(), 1);
        QCOMPARE(out.count(QStringLiteral("Found lock on port: ")), 1);
        // However long each waited for its turn, each clock went out as a second
        // began, and so was set to the computer's time (the lock keeps whole
        // seconds; one sent partway into a second is that far behind).
        for (const locksim::ClockSetting &setting : sim->clockSettings())
            QVERIFY2(std::abs(setting.offsetMs) < 300, qPrintable(QString::number(setting.offsetMs)));
    }

    void aQueryAskedAgainWhileItWaitsIsAskedOnce()
    {
        // Ten presses of one query while the first is under way: the first
        // runs, the second waits, and the other eight add nothing but their
        // place in the second's answer.
        locksim::Options options;
        options.replyDelay = std::chrono::milliseconds(300);
        sim = startSimLock(options);
        startWorker();
        captureStdout([&] {
            ask({request(LockRequest::Kind::CheckTime)});
            QTRY_VERIFY(!sim->commands().empty());
            ask(QList<LockRequest>(9, request(LockRequest::Kind::CheckTime)));
            QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 20000);
        });
        QCOMPARE(answered[0].presses, 1);
        QCOMPARE(answered[1].presses, 9);
        QCOMPARE(commands(), (QStringList{"Time?", "Date?", "Time?", "Date?"}));
        QTest::qWait(200);
        QCOMPARE(answered.size(), 2);
    }

    void closingGivesUpAQueryUnderWay()
    {
        // A lock that drips its answer, a byte at a time and never a whole line:
        // the query would read until its deadline and then ask for the date.
        // Closing gives it up as it reads, and asks nothing more.
        locksim::Options options;
        options.dripInterval = std::chrono::milliseconds(100);
        sim = startSimLock(options);
        startWorker();
        captureStdout([&] {
            ask({request(LockRequest::Kind::CheckTime), request(LockRequest::Kind::CheckSerial)});
            QTRY_VERIFY(!sim->commands().empty());
            stopWorker();
        });
        QVERIFY(answered.isEmpty());
        QCOMPARE(commands(), QStringList{"Time?"});
    }

    void closingLetsASettingThatHasBegunFinish()
    {
        // A silent lock: the setting waits a quiet second for its time read
        // back. Closing as it has begun sending lets it send the rest.
        locksim::Options silent;
        silent.silent = true;
        sim = startSimLock(silent);
        startWorker();
        captureStdout([&] {
            ask({request(LockRequest::Kind::SetClock)});
            QTRY_VERIFY(!sim->commands().empty());
            stopWorker();
        });
        QCOMPARE(commands(), (QStringList{"LightSaveFunc=0", "Time=*", "Time?"}));
    }

    void closingDropsWhatHasNotBegun()
    {
        // A clock setting waiting for its second and a query behind it: closing
        // then sends neither. The computer's clock has just begun a second, so
        // the setting waits most of one.
        sim = startSimLock();
        startWorker([] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0, 1), Qt::UTC); });
        captureStdout([&] {
            ask({request(LockRequest::Kind::SetClock), request(LockRequest::Kind::CheckTime)});
            QTRY_VERIFY(listings.load() == 1); // the setting has begun: the port is open
            stopWorker();
        });
        QVERIFY(answered.isEmpty());
        QCOMPARE(commands(), QStringList());
    }
};

QTEST_MAIN(TestLockWorker)
#include "tst_lockworker.moc"
