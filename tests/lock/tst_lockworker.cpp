#include "diagnosticlines.h"
#include "lockthread.h"
#include "lockworker.h"
#include "sessiondriver.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <deque>
#include <memory>
#include <string>

namespace workertest {

LockRequest request(LockRequest::Kind kind, Family family = Family::Utc)
{
    return LockRequest{kind, family, {}};
}

// A request as a letter: T the time, N the serial number, U and L a clock
// setting for UTC and local time.
LockRequest requestOf(QChar letter)
{
    switch (letter.unicode()) {
    case 'T':
        return request(LockRequest::Kind::CheckTime);
    case 'N':
        return request(LockRequest::Kind::CheckSerial);
    case 'U':
        return request(LockRequest::Kind::SetClock, Family::Utc);
    default:
        return request(LockRequest::Kind::SetClock, Family::Local);
    }
}

QChar letterOf(const LockRequest &request)
{
    switch (request.kind) {
    case LockRequest::Kind::CheckTime:
        return u'T';
    case LockRequest::Kind::CheckSerial:
        return u'N';
    case LockRequest::Kind::SetClock:
        break;
    }
    return request.family == Family::Utc ? u'U' : u'L';
}

// A command as the tests compare it: a clock setting's time as Time=*.
QString commandText(const QString &command)
{
    return command.startsWith(QStringLiteral("Time=")) ? QStringLiteral("Time=*") : command;
}

// The lock session driven as the lock worker drives it, in virtual time:
// milliseconds are counted, not waited for. The lock answers each command a
// while after it, in order, as the simulated lock does, and keeps the time it
// is set to.
class VirtualWorker
{
public:
    using Time = LockSession::Time;

    explicit VirtualWorker(std::chrono::milliseconds answerAfter) : m_answerAfter(answerAfter) { }

    void ask(const LockRequest &request)
    {
        m_session.ask(request, now());
        drive();
    }

    // Lets time pass until done() holds; false when nothing more comes first.
    template <typename Done>
    bool runUntil(Done done)
    {
        for (int step = 0; !done(); ++step) {
            std::optional<Time> next = m_wake;
            if (!m_replies.empty() && (!next || m_replies.front().first < *next))
                next = m_replies.front().first;
            if (!next || step == 100000)
                return false;
            m_now = std::max(m_now, *next);
            if (!m_replies.empty() && m_replies.front().first <= m_now) {
                const QByteArray bytes = m_replies.front().second;
                m_replies.pop_front();
                m_session.received(bytes, m_now, now());
            } else {
                m_session.tick(now());
            }
            drive();
        }
        return true;
    }
    // Lets time pass until nothing more is to come.
    void runOut() { runUntil([] { return false; }); }

    QStringList wire; // the commands, as commandText() gives them
    QList<std::pair<LockRequest, LockAnswer>> answered;

    // The driver's part (driveSession()).
    void carryOut(const LockSession::Connect &) { m_session.connected(std::nullopt, !std::exchange(m_open, true), now()); }
    void carryOut(const LockSession::Write &write) { hear(write.bytes.chopped(1)); }
    void carryOut(const LockSession::Answer &answer) { answered.append({answer.request, answer.answer}); }
    void wakeAt(std::optional<Time> at) { m_wake = at; }

private:
    LockSession::Now now() const
    {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_now - Time{});
        return {m_now, kStart.addMSecs(since.count())};
    }

    void drive() { driveSession(m_session, *this); }

    void hear(const QByteArray &command)
    {
        wire.append(commandText(QString::fromLatin1(command)));
        const Time at = std::max(m_now + m_answerAfter,
                                 m_replies.empty() ? Time{} : m_replies.back().first + std::chrono::milliseconds(1));
        const QTime wallThen = now().wall.addMSecs((at - m_now) / std::chrono::milliseconds(1)).time();
        QByteArray reply;
        if (command == "Time?") {
            reply = "Time=" + wallThen.addMSecs(m_lockAheadMs).toString(u"HH:mm:ss").toLatin1();
        } else if (command == "Date?") {
            reply = "Date=26-12-16";
        } else if (command == "SerNo?") {
            reply = "SerNo: 1234567";
        } else if (command.startsWith("Time=")) {
            const QTime set = QTime::fromString(QString::fromLatin1(command.mid(command.indexOf(',') + 1)), u"HH:mm:ss");
            m_lockAheadMs = now().wall.time().msecsTo(set);
            reply = "OK";
        }
        if (!reply.isEmpty())
            m_replies.push_back({at, reply + "\r\n"});
    }

    // The computer's clock as virtual time begins: in the middle of a second.
    inline static const QDateTime kStart{QDate(2026, 12, 16), QTime(12, 0, 0, 500), Qt::UTC};

    const std::chrono::milliseconds m_answerAfter;
    LockSession m_session;
    std::optional<Time> m_wake;
    Time m_now{};
    bool m_open = false;
    qint64 m_lockAheadMs = 0;
    std::deque<std::pair<Time, QByteArray>> m_replies;
};

// Whether the answer holds what was asked: a time and date, a serial number, a
// clock set right.
bool holdsAValue(const LockAnswer &answer)
{
    if (const auto *time = std::get_if<LockTime>(&answer))
        return !time->time.isEmpty() && !time->date.isEmpty();
    if (const auto *serial = std::get_if<SerialNumber>(&answer))
        return serial->number.has_value();
    if (const auto *setting = std::get_if<ClockSetting>(&answer))
        return setting->accepted;
    return false;
}

// The answer in words, for a failing check.
QByteArray describe(const LockAnswer &answer)
{
    if (const auto *time = std::get_if<LockTime>(&answer))
        return "time " + time->time.toUtf8() + ", date " + time->date.toUtf8();
    if (const auto *serial = std::get_if<SerialNumber>(&answer))
        return "serial number " + serial->number.value_or(QStringLiteral("(none)")).toUtf8();
    if (const auto *setting = std::get_if<ClockSetting>(&answer))
        return "read back " + setting->reportedTime.toUtf8() + (setting->accepted ? ", accepted" : ", not accepted");
    return "failure " + QByteArray::number(int(std::get<LockFailure>(answer).kind));
}

} // namespace workertest

using namespace workertest;

// The lock worker: the order requests reach the wire in and what each answers,
// with the session it drives in virtual time; and on a thread of its own, as
// the window runs it, against a simulated lock: the clock settings' second,
// the port opened once, and closing.
class TestLockWorker : public OmbrixTest
{
    Q_OBJECT

    std::unique_ptr<locksim::SimLock> sim;
    std::unique_ptr<LockThread> lock;
    QList<std::pair<LockRequest, LockAnswer>> answered;
    std::atomic_int listings = 0;

    // Discovery finds the simulated lock; the listings are counted.
    PortLister listPorts()
    {
        return [this, port = portOf(*sim)] {
            ++listings;
            return QList<ListedPort>{{port, QStringLiteral("AT91 USB to Serial"), QString()}};
        };
    }

    void startWorker()
    {
        lock = std::make_unique<LockThread>(systemNow, listPorts());
        connect(lock.get(), &LockThread::answered, this, [this](const LockRequest &request, const LockAnswer &answer) {
            answered.append({request, answer});
        });
    }

    void stopWorker()
    {
        lock->finish();
        lock.reset();
    }

    QStringList commands() const
    {
        QStringList out;
        for (const std::string &command : sim->commands())
            out.append(commandText(QString::fromStdString(command)));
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

    void requestsRunInTheOrderAsked()
    {
        // A clock setting waits for its second; a query asked after it waits
        // for the setting, so that it reads the time as set. The lock answers a
        // little late, so that each exchange takes a while.
        VirtualWorker worker(std::chrono::milliseconds(300));
        const QString asked = QStringLiteral("UTLN");
        for (QChar letter : asked)
            worker.ask(requestOf(letter));
        worker.runOut();
        QString seen;
        for (const auto &[request, answer] : worker.answered) {
            QVERIFY2(holdsAValue(answer), describe(answer).constData());
            seen.append(letterOf(request));
        }
        QCOMPARE(seen, asked);
        // The first setting asks the lock the time before it sets it; the
        // second finds it heard a moment ago.
        QCOMPARE(worker.wire, (QStringList{"Time?", "LightSaveFunc=0", "Time=*", "Time?", "Time?", "Date?",
                                           "LightSaveFunc=1", "Time=*", "Time?", "SerNo?"}));
    }

    // Presses while a request is under way, in the order made: one waits for
    // every request asked before it. A press of the query waiting last is taken
    // into that one (it adds nothing new: the lock is asked once, for both); a
    // press never joins a query further ahead, which would carry it over the
    // requests between (a check after a setting must read the time as set).
    // A request is written as its letter (requestOf()), an answer as its letter
    // and the number of presses it answers.
    void pressesReachTheWireInTheirOrder_data()
    {
        QTest::addColumn<QString>("underWay");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<QStringList>("wire");
        const QStringList checkAfterEach = {"Time?", "LightSaveFunc=0", "Time=*", "Time?", "Time?", "Date?",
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
        // The lock answers late, so that each exchange takes a while and every
        // press comes while the first request is under way.
        VirtualWorker worker(std::chrono::milliseconds(400));
        worker.ask(requestOf(underWay.front()));
        QVERIFY(worker.runUntil([&] { return !worker.wire.isEmpty(); }));
        QVERIFY(worker.answered.isEmpty());
        const QStringList presses = pressed.split(u' ');
        for (const QString &letter : presses)
            worker.ask(requestOf(letter.front()));
        worker.runOut();
        QCOMPARE(worker.wire, wire);
        QStringList seen;
        qsizetype pressesAnswered = 0;
        for (const auto &[request, answer] : worker.answered) {
            QVERIFY2(holdsAValue(answer), describe(answer).constData());
            seen.append(letterOf(request) + QString::number(request.presses));
            pressesAnswered += request.presses;
        }
        QCOMPARE(seen.join(u' '), answers);
        QCOMPARE(pressesAnswered, 1 + presses.size()); // every press answered, on its own or with another
    }

    void clockSettingsGoOutAsASecondBeginsOnAPortOpenedOnce()
    {
        // However long each waited for its turn, each clock went out as a
        // second began, and so was set to the computer's time (the lock keeps
        // whole seconds; one sent partway into a second is that far behind).
        sim = startSimLock();
        startWorker();
        const QString asked = QStringLiteral("UTLN");
        const QString out = captureDiagnostics([&] {
            for (QChar letter : asked)
                lock->ask(requestOf(letter));
            QTRY_COMPARE_WITH_TIMEOUT(answered.size(), asked.size(), 60000);
        });
        QString seen;
        for (const auto &[request, answer] : answered) {
            QVERIFY2(holdsAValue(answer), describe(answer).constData());
            seen.append(letterOf(request));
        }
        QCOMPARE(seen, asked);
        QCOMPARE(commands(), (QStringList{"Time?", "LightSaveFunc=0", "Time=*", "Time?", "Time?", "Date?",
                                          "LightSaveFunc=1", "Time=*", "Time?", "SerNo?"}));
        QCOMPARE(listings.load(), 1);
        QCOMPARE(out.count(QStringLiteral("Found lock on port: ")), 1);
        QCOMPARE(sim->clockSettings().size(), std::size_t(2));
        for (const locksim::ClockSetting &setting : sim->clockSettings())
            QVERIFY2(std::abs(setting.offsetMs) < 300, qPrintable(QString::number(setting.offsetMs)));
    }

    void closingGivesUpAQueryUnderWay()
    {
        // A silent lock: the query reads for seconds, then would ask for the
        // date. Closing gives it up as it reads, and asks nothing more.
        locksim::Options silent;
        silent.silent = true;
        sim = startSimLock(silent);
        startWorker();
        captureDiagnostics([&] {
            lock->ask(request(LockRequest::Kind::CheckTime));
            lock->ask(request(LockRequest::Kind::CheckSerial));
            QTRY_VERIFY_WITH_TIMEOUT(!sim->commands().empty(), 10000);
            stopWorker();
        });
        QVERIFY(answered.isEmpty());
        QCOMPARE(commands(), QStringList{"Time?"});
    }

    void closingLetsASettingThatHasBegunFinish()
    {
        // A lock that answers a while after each command: closing as the
        // setting has begun sending (it waits for the lock's word on the set
        // commands) lets it send the rest.
        locksim::Options slow;
        slow.replyDelay = std::chrono::milliseconds(300);
        sim = startSimLock(slow);
        startWorker();
        captureDiagnostics([&] {
            lock->ask(request(LockRequest::Kind::SetClock));
            QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 2, 10000);
            stopWorker();
        });
        QCOMPARE(commands(), (QStringList{"Time?", "LightSaveFunc=0", "Time=*", "Time?"}));
    }

    void closingGivesUpASettingThatHasNotSentItsSetCommands()
    {
        // A silent lock: the setting asks it the time first, and waits. Closing
        // then gives it up: nothing was set, and nothing will be.
        locksim::Options silent;
        silent.silent = true;
        sim = startSimLock(silent);
        startWorker();
        captureDiagnostics([&] {
            lock->ask(request(LockRequest::Kind::SetClock));
            QTRY_VERIFY_WITH_TIMEOUT(!sim->commands().empty(), 10000);
            stopWorker();
        });
        QVERIFY(answered.isEmpty());
        QCOMPARE(commands(), QStringList{"Time?"});
    }

    void closingDropsWhatHasNotBegun()
    {
        // A clock setting waiting for its second and a query behind it: closing
        // then sends neither. The computer's clock has just begun a second and
        // stands still, so the setting waits most of one; the worker is on this
        // thread, so that closing comes while it waits, however busy the machine.
        sim = startSimLock();
        LockWorker worker([] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0, 1), Qt::UTC); }, listPorts());
        QSignalSpy finished(&worker, &LockWorker::finished);
        QSignalSpy closed(&worker, &LockWorker::closed);
        captureDiagnostics([&] {
            worker.run(request(LockRequest::Kind::SetClock));
            worker.run(request(LockRequest::Kind::CheckTime));
        });
        QCOMPARE(listings.load(), 1); // the setting has begun: the port is open
        worker.close();
        QCOMPARE(closed.count(), 1);
        QTest::qWait(1500); // past the second it waited for
        QCOMPARE(finished.count(), 0);
        QCOMPARE(commands(), QStringList{"Time?"}); // the time asked before the set commands, no more
    }
};

QTEST_MAIN(TestLockWorker)
#include "tst_lockworker.moc"
