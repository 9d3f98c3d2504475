#include "diagnosticlines.h"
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
        Family family;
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
            answered.append(
                {request.kind, request.family, request.presses, std::holds_alternative<LockFailure>(answer)});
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

    qsizetype pressesAnswered() const
    {
        qsizetype count = 0;
        for (const Answered &a : answered)
            count += a.presses;
        return count;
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
        const QString out = captureDiagnostics([&] {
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

    // Presses while a request is under way, in the order made: one waits for
    // every request asked before it. A press of the query waiting last is taken
    // into that one (it adds nothing new: the lock is asked once, for both); a
    // press never joins a query further ahead, which would carry it over the
    // requests between (a check after a setting must read the time as set).
    // A request is written as a letter: T the time, N the serial number, U and
    // L a clock setting for UTC and local time; an answer as its letter and the
    // number of presses it answers.
    void pressesReachTheWireInTheirOrder_data()
    {
        QTest::addColumn<QString>("underWay");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QStringList>("wire");
        const QStringList checkAfterEach = {"LightSaveFunc=0", "Time=*", "Time?", "Time?", "Date?",
                                            "LightSaveFunc=1", "Time=*", "Time?", "Time?", "Date?"};
        QTest::newRow("a check after each setting") << "U" << "T L T" << "U1 T1 L1 T1" << checkAfterEach;
        QTest::newRow("three checks after the second setting")
            << "U" << "T L T T T" << "U1 T1 L1 T3" << checkAfterEach;
        QTest::newRow("one query pressed again and again") << "T" << "T T T T T T T T T" << "T1 T9"
                                                            << QStringList{"Time?", "Date?", "Time?", "Date?"};
        QTest::newRow("a query on either side of another")
            << "T" << "T N T" << "T1 T1 N1 T1"
            << QStringList{"Time?", "Date?", "Time?", "Date?", "SerNo?", "Time?", "Date?"};
        QTest::newRow("a setting between two checks")
            << "N" << "T U T" << "N1 T1 U1 T1"
            << QStringList{"SerNo?", "Time?", "Date?", "LightSaveFunc=0", "Time=*", "Time?", "Time?", "Date?"};
    }

    void pressesReachTheWireInTheirOrder()
    {
        QFETCH(QString, underWay);
        QFETCH(QString, pressed);
        QFETCH(QString, answers);
        QFETCH(QStringList, wire);
        const auto requestOf = [](QChar letter) {
            switch (letter.unicode()) {
            case 'T': return request(LockRequest::Kind::CheckTime);
            case 'N': return request(LockRequest::Kind::CheckSerial);
            case 'U': return request(LockRequest::Kind::SetClock, Family::Utc);
            default: return request(LockRequest::Kind::SetClock, Family::Local);
            }
        };
        // The lock answers late, so that each exchange takes a while and every
        // press comes while the first request is under way.
        locksim::Options options;
        options.replyDelay = std::chrono::milliseconds(400);
        sim = startSimLock(options);
        startWorker();
        QList<LockRequest> presses;
        for (const QString &letter : pressed.split(' '))
            presses.append(requestOf(letter.front()));
        captureDiagnostics([&] {
            ask({requestOf(underWay.front())});
            QTRY_VERIFY(!sim->commands().empty());
            ask(presses);
            // Every press answered, whether on its own or with another.
            QTRY_COMPARE_WITH_TIMEOUT(pressesAnswered(), 1 + presses.size(), 30000);
            QTest::qWait(200); // nothing more comes
        });
        QCOMPARE(commands(), wire);
        QStringList seen;
        for (const Answered &a : answered) {
            QVERIFY(!a.failed);
            const char letter = a.kind == LockRequest::Kind::CheckTime     ? 'T'
                                : a.kind == LockRequest::Kind::CheckSerial ? 'N'
                                : a.family == Family::Utc                  ? 'U'
                                                                           : 'L';
            seen.append(QLatin1Char(letter) + QString::number(a.presses));
        }
        QCOMPARE(seen.join(' '), answers);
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
        captureDiagnostics([&] {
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
        captureDiagnostics([&] {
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
        captureDiagnostics([&] {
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
