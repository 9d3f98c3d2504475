// Sanity checks of the simulated lock, driven from the slave side with plain POSIX
// calls so that a fault in the sim cannot hide behind the serial code it will test.

#include "simlock.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;
using locksim::Options;
using locksim::SimLock;

Q_DECLARE_METATYPE(locksim::Options)

namespace {

// Only ever reached when something is wrong; generous for loaded machines.
constexpr auto deadline = 5s;
constexpr int deadlineMs = 5000;

// Sent after the command under test: once its answer is in, everything the lock
// said about the command before it has arrived too. A canned reply, so that it
// cannot be mistaken for any real one.
const QByteArray fence = "Fence?\r";
const QByteArray fenceReply = "fence\r\n";

Options defaults()
{
    Options options;
    options.serialNumber = "7654321";
    options.cannedReplies = {{"Fence?", "fence\r\n"}};
    return options;
}

QStringList toList(const std::vector<std::string> &strings)
{
    QStringList list;
    for (const std::string &s : strings)
        list << QString::fromLatin1(s.data(), qsizetype(s.size()));
    return list;
}

// The program's end of the cable.
class Port {
public:
    ~Port()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool open(const std::string &path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        return ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }

    bool send(QByteArrayView bytes)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!bytes.isEmpty() && std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::write(fd, bytes.data(), std::size_t(bytes.size()));
            if (n > 0)
                bytes = bytes.sliced(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else
                waitFor(POLLOUT);
        }
        return bytes.isEmpty();
    }

    // What was read by the time done(bytes) holds, the lock hangs up or time runs out.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &done)
    {
        QByteArray bytes;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done(bytes) && std::chrono::steady_clock::now() < end) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
            else
                waitFor(POLLIN);
        }
        return bytes;
    }

    QByteArray readLines(qsizetype count)
    {
        return readUntil([count](const QByteArray &b) { return b.count("\r\n") >= count; });
    }

    QByteArray readThroughFence()
    {
        return readUntil([](const QByteArray &b) { return b.endsWith(fenceReply); });
    }

    // True once a read reports end of file or an error, as after a pulled cable.
    bool readsHangUp()
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            if (n < 0)
                waitFor(POLLIN);
        }
        return false;
    }

    int fd = -1;

private:
    void waitFor(short events)
    {
        pollfd p{fd, events, 0};
        ::poll(&p, 1, 50);
    }
};

// A started lock with a port open on it.
struct Bench {
    explicit Bench(const Options &options)
        : lock(options)
    {
        if (!lock.start(&error))
            return;
        if (!port.open(lock.portName()))
            error = "cannot open " + lock.portName() + ": " + std::strerror(errno);
    }
    bool ready() const { return error.empty(); }

    SimLock lock;
    Port port;
    std::string error;
};

// Every "HH:MM:SS" (or date) a clock shows at some moment between from and to.
QStringList readings(QDateTime from, const QDateTime &to, const QString &format)
{
    QStringList list;
    for (from = from.addMSecs(-from.time().msec()); from <= to; from = from.addSecs(1))
        list << from.toString(format);
    return list;
}

} // namespace

class TstSimLock : public OmbrixTest {
    Q_OBJECT

    void initCase() override
    {
        // Three hours east of UTC, so that UTC and local time cannot be mistaken
        // for each other; the sim reads TZ when it starts.
        qputenv("TZ", "<+03>-3");
    }

private slots:
    void replies_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("reply"); // pattern for all the lock says, fence excluded
        QTest::addColumn<int>("clockSettings");

        QTest::newRow("time") << QByteArray("Time?") << R"(Time=\d\d:\d\d:\d\d\r\n)" << 0;
        QTest::newRow("date") << QByteArray("Date?") << R"(Date=\d\d-\d\d-\d\d\r\n)" << 0;
        QTest::newRow("serial number") << QByteArray("SerNo?") << R"(SerNo: 7654321\r\n)" << 0;
        QTest::newRow("light save on") << QByteArray("LightSaveFunc=1") << "" << 0;
        QTest::newRow("light save off") << QByteArray("LightSaveFunc=0") << "" << 0;
        QTest::newRow("set clock") << QByteArray("Time=24-02-29,12:34:56") << R"(OK\r\n)" << 1;
        QTest::newRow("set clock, no such day")
            << QByteArray("Time=23-02-29,12:34:56") << R"(ERR\r\n)" << 0;
        QTest::newRow("set clock, hour 24")
            << QByteArray("Time=24-02-29,24:00:00") << R"(ERR\r\n)" << 0;
        QTest::newRow("set clock, one-digit month")
            << QByteArray("Time=24-2-29,12:34:56") << R"(ERR\r\n)" << 0;
        QTest::newRow("set clock, space for comma")
            << QByteArray("Time=24-02-29 12:34:56") << R"(ERR\r\n)" << 0;
        QTest::newRow("set clock, no value") << QByteArray("Time=") << R"(ERR\r\n)" << 0;
        QTest::newRow("wrong case") << QByteArray("time?") << R"(ERR\r\n)" << 0;
        QTest::newRow("unknown") << QByteArray("Reset") << R"(ERR\r\n)" << 0;
        QTest::newRow("empty") << QByteArray() << R"(ERR\r\n)" << 0;
    }

    void replies()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, reply);
        QFETCH(int, clockSettings);
        Bench bench(defaults());
        QVERIFY2(bench.ready(), bench.error.c_str());

        QVERIFY(bench.port.send(command + "\r" + fence));
        const QByteArray got = bench.port.readThroughFence();
        QVERIFY2(got.endsWith(fenceReply), got.constData());
        const QString said = QString::fromLatin1(got.chopped(fenceReply.size()));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reply)).match(said).hasMatch(),
                 qPrintable(said));
        QCOMPARE(toList(bench.lock.commands()), QStringList({QString::fromLatin1(command), "Fence?"}));
        QCOMPARE(int(bench.lock.clockSettings().size()), clockSettings);
    }

    // The received bytes are kept exactly, however they are split, LFs included
    // but never part of a command, and any byte value goes through untouched.
    void framing()
    {
        Bench bench(defaults());
        QVERIFY2(bench.ready(), bench.error.c_str());
        QByteArray binary;
        for (int c = 0; c < 256; ++c) {
            if (c != '\r' && c != '\n')
                binary += char(c);
        }
        const QByteArrayList pieces = {"Ser", "No?\r", "\n", "Date?\r\nTi", "me?\r", binary + "\r"};
        for (const QByteArray &piece : pieces)
            QVERIFY(bench.port.send(piece));

        const QByteArray got = bench.port.readLines(4);
        const QRegularExpression expected(QRegularExpression::anchoredPattern(
            R"(SerNo: 7654321\r\nDate=\d\d-\d\d-\d\d\r\nTime=\d\d:\d\d:\d\d\r\nERR\r\n)"));
        QVERIFY2(expected.match(QString::fromLatin1(got)).hasMatch(), got.constData());
        QCOMPARE(QByteArray::fromStdString(bench.lock.received()), pieces.join());
        const std::vector<std::string> commands = bench.lock.commands();
        QCOMPARE(commands.size(), std::size_t(4));
        QCOMPARE(toList({commands.begin(), commands.begin() + 3}),
                 QStringList({"SerNo?", "Date?", "Time?"}));
        QCOMPARE(QByteArray::fromStdString(commands[3]), binary);
    }

    // Time? and Date? report the lock's clock: the computer's UTC (or, asked
    // for, its local time) until set, then running on from the value set; the
    // offset moves what is reported, date too.
    void clock_data()
    {
        QTest::addColumn<QDateTime>("setTo"); // invalid: never set
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<bool>("localClock");

        const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        };
        QTest::newRow("unset") << QDateTime() << qint64(0) << false;
        QTest::newRow("unset, 90 min ahead") << QDateTime() << qint64(90 * 60 * 1000) << false;
        QTest::newRow("unset, on local time") << QDateTime() << qint64(0) << true;
        QTest::newRow("set") << utc(2024, 2, 29, 12, 0, 0) << qint64(0) << false;
        QTest::newRow("set, on local time until then") << utc(2024, 2, 29, 12, 0, 0) << qint64(0) << true;
        QTest::newRow("set, offset into the next day") << utc(2024, 2, 29, 23, 59, 30) << qint64(60'000) << false;
        QTest::newRow("set, offset back into last year") << utc(2025, 1, 1, 0, 0, 10) << qint64(-20'000) << false;
    }

    void clock()
    {
        QFETCH(QDateTime, setTo);
        QFETCH(qint64, offsetMs);
        QFETCH(bool, localClock);
        Options options = defaults();
        options.clockOffset = std::chrono::milliseconds(offsetMs);
        options.localClock = localClock;
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());

        QElapsedTimer elapsed;
        elapsed.start();
        const QDateTime utcBefore = QDateTime::currentDateTimeUtc();
        if (setTo.isValid()) {
            QVERIFY(bench.port.send("Time=" + setTo.toString("yy-MM-dd,HH:mm:ss").toLatin1() + "\r"));
            QCOMPARE(bench.port.readLines(1), QByteArray("OK\r\n"));
        }
        QVERIFY(bench.port.send("Time?\rDate?\r"));
        const QByteArray got = bench.port.readLines(2);
        const QString timeOfDay = QString::fromStdString(bench.lock.timeOfDay());
        const QDateTime utcAfter = QDateTime::currentDateTimeUtc();

        // The lock's clock lies in [from, to] for all three readings.
        const auto unset = [&](const QDateTime &utc) { return localClock ? utc.toLocalTime() : utc; };
        const QDateTime from = (setTo.isValid() ? setTo : unset(utcBefore)).addMSecs(offsetMs);
        const QDateTime to = setTo.isValid() ? from.addMSecs(elapsed.elapsed() + 1)
                                             : unset(utcAfter).addMSecs(offsetMs);
        const QStringList lines = QString::fromLatin1(got).split("\r\n");
        QCOMPARE(lines.size(), 3);
        QVERIFY2(readings(from, to, "'Time='HH:mm:ss").contains(lines[0]), qPrintable(lines[0]));
        QVERIFY2(readings(from, to, "'Date='yy-MM-dd").contains(lines[1]), qPrintable(lines[1]));
        QVERIFY2(readings(from, to, "HH:mm:ss").contains(timeOfDay), qPrintable(timeOfDay));
    }

    // Setting the clock records when and how far from the computer's clock it was
    // set, against UTC or, with LightSaveFunc=1, local time.
    void clockSetting_data()
    {
        QTest::addColumn<bool>("lightSave");
        QTest::addColumn<qint64>("aheadMs");

        QTest::newRow("UTC") << false << qint64(0);
        QTest::newRow("local time") << true << qint64(0);
        QTest::newRow("an hour ahead") << false << qint64(3'600'000);
        QTest::newRow("local time, a minute behind") << true << qint64(-60'000);
    }

    void clockSetting()
    {
        QFETCH(bool, lightSave);
        QFETCH(qint64, aheadMs);
        Bench bench(defaults());
        QVERIFY2(bench.ready(), bench.error.c_str());
        if (lightSave) {
            QVERIFY(bench.port.send("LightSaveFunc=1\r"));
            QTRY_VERIFY_WITH_TIMEOUT(bench.lock.lightSave(), deadlineMs);
        }

        const auto before = std::chrono::system_clock::now();
        const QDateTime now = lightSave ? QDateTime::currentDateTime() : QDateTime::currentDateTimeUtc();
        const QByteArray value = now.addMSecs(aheadMs).toString("yy-MM-dd,HH:mm:ss").toLatin1();
        QVERIFY(bench.port.send("Time=" + value + "\r"));
        QCOMPARE(bench.port.readLines(1), QByteArray("OK\r\n"));
        const auto after = std::chrono::system_clock::now();

        const std::vector<locksim::ClockSetting> settings = bench.lock.clockSettings();
        QCOMPARE(settings.size(), std::size_t(1));
        const locksim::ClockSetting &setting = settings.front();
        QCOMPARE(QByteArray::fromStdString(setting.value), value);
        QCOMPARE(setting.lightSave, lightSave);
        QVERIFY(setting.arrivedAt >= before && setting.arrivedAt <= after);
        // The value sent drops the part of a second, and the command then takes a
        // while to arrive: the lock can only be behind by that much, never ahead.
        const double spentMs = std::chrono::duration<double, std::milli>(after - before).count();
        const double errorMs = setting.offsetMs - double(aheadMs);
        QVERIFY2(errorMs <= 0 && errorMs > -1001 - spentMs, qPrintable(QString::number(errorMs)));
    }

    // Each row: options in force for one command, and exactly what the lock then says.
    void options_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("said");

        const auto with = [](auto change) {
            Options options = defaults();
            change(options);
            return options;
        };
        const auto silent = [](Options &o) { o.silent = true; };
        const auto twice = [](Options &o) { o.answerTwice = true; };
        const auto canned = [](Options &o) { o.cannedReplies = {{"SerNo?", "SerNo: 1\r\n"}}; };

        QTest::newRow("silent") << with(silent) << QByteArray("SerNo?") << QByteArray();
        QTest::newRow("silent, clock set") << with(silent) << QByteArray("Time=24-02-29,12:00:00")
                                           << QByteArray();
        QTest::newRow("canned") << with(canned) << QByteArray("SerNo?") << QByteArray("SerNo: 1\r\n");
        QTest::newRow("canned, other command")
            << with(canned) << QByteArray("Time=24-02-29,12:00:00") << QByteArray("OK\r\n");
        QTest::newRow("canned, no line end")
            << with([](Options &o) { o.cannedReplies = {{"Time?", "Time=1"}}; }) << QByteArray("Time?")
            << QByteArray("Time=1");
        QTest::newRow("canned, where no reply is due")
            << with([](Options &o) { o.cannedReplies = {{"LightSaveFunc=1", "OK\r\n"}}; })
            << QByteArray("LightSaveFunc=1") << QByteArray("OK\r\n");
        QTest::newRow("canned and silent")
            << with([&](Options &o) { canned(o), silent(o); }) << QByteArray("SerNo?") << QByteArray();
        QTest::newRow("twice") << with(twice) << QByteArray("Time=24-02-29,12:00:00")
                               << QByteArray("OK\r\nOK\r\n");
        QTest::newRow("twice, canned") << with([&](Options &o) { canned(o), twice(o); })
                                       << QByteArray("SerNo?") << QByteArray("SerNo: 1\r\nSerNo: 1\r\n");
        QTest::newRow("delayed, still before the next reply")
            << with([](Options &o) { o.replyDelay = 300ms; }) << QByteArray("SerNo?") << QByteArray("SerNo: 7654321\r\n");
        QTest::newRow("dripped, nothing lost when the drip stops")
            << with([](Options &o) { o.dripInterval = 30ms; }) << QByteArray("SerNo?")
            << QByteArray("SerNo: 7654321\r\n");

        const auto event = [](Options &o) {
            o.unsolicitedLine = "EVT door 0042\r\n";
            o.unsolicitedAfterReply = 20ms;
        };
        QTest::newRow("event after the reply") << with(event) << QByteArray("SerNo?")
                                               << QByteArray("SerNo: 7654321\r\nEVT door 0042\r\n");
        QTest::newRow("event after a command with no reply")
            << with(event) << QByteArray("LightSaveFunc=1") << QByteArray("EVT door 0042\r\n");
        QTest::newRow("event, silent") << with([&](Options &o) { event(o), silent(o); })
                                       << QByteArray("SerNo?") << QByteArray();

        const std::string counting = locksim::countingReply(10'000);
        const std::string unended = locksim::unendedReply(1 << 20);
        // Text a reader must never take for markup, with bytes that cut or steer a terminal.
        const std::string markup = "Date=<img src=\"http://127.0.0.1:9/x\"><b>\0\x1b[2J</b>\r\n"s;
        QTest::newRow("10,000 digit words")
            << with([&](Options &o) { o.cannedReplies = {{"SerNo?", counting}}; }) << QByteArray("SerNo?")
            << QByteArray::fromStdString(counting);
        QTest::newRow("a megabyte, no line end")
            << with([&](Options &o) { o.cannedReplies = {{"SerNo?", unended}}; }) << QByteArray("SerNo?")
            << QByteArray::fromStdString(unended);
        QTest::newRow("markup, NUL and ESC")
            << with([&](Options &o) { o.cannedReplies = {{"Date?", markup}}; }) << QByteArray("Date?")
            << QByteArray::fromStdString(markup);
    }

    // The generated replies are what they say: words 1..n in order, or n bytes of 'x'.
    void longReplies()
    {
        const std::string counting = locksim::countingReply(10'000);
        QVERIFY(counting.starts_with("1 2 3 ") && counting.ends_with(" 9999 10000\r\n"));
        QCOMPARE(std::count(counting.begin(), counting.end(), ' '), 9'999);
        QVERIFY(counting.size() > 4096);
        QCOMPARE(locksim::countingReply(1), "1\r\n"s);
        const std::string unended = locksim::unendedReply(1 << 20);
        QCOMPARE(unended.size(), std::size_t(1 << 20));
        QCOMPARE(unended.find_first_not_of('x'), std::string::npos);
    }

    void options()
    {
        QFETCH(Options, options);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, said);
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());

        QVERIFY(bench.port.send(command + "\r"));
        QTRY_COMPARE_WITH_TIMEOUT(bench.lock.commands().size(), std::size_t(1), deadlineMs);
        bench.lock.setOptions(defaults());
        QVERIFY(bench.port.send(fence));
        QCOMPARE(bench.port.readThroughFence(), said + fenceReply);
    }

    // A babbling lock sends no line end at all, and stops once told otherwise.
    void babble()
    {
        Options options = defaults();
        options.babble = true;
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());

        QVERIFY(bench.port.send("Time?\r"));
        const QByteArray noise = bench.port.readUntil([](const QByteArray &b) { return b.size() >= 2048; });
        QVERIFY(noise.size() >= 2048);
        bench.lock.setOptions(defaults());
        QVERIFY(bench.port.send(fence));
        const QByteArray rest = bench.port.readThroughFence();
        QVERIFY(rest.endsWith(fenceReply));
        const QByteArray all = noise + rest.chopped(fenceReply.size());
        QVERIFY(!all.contains('\n') && !all.contains('\r'));
    }

    void drip_data()
    {
        QTest::addColumn<bool>("babble");
        QTest::addColumn<QByteArray>("expected"); // what arrives first, byte for byte
        QTest::newRow("reply") << false << QByteArray("SerNo: 7654321\r\n");
        QTest::newRow("endless line") << true << QByteArray(20, 'x');
    }

    // One byte at a time: n bytes cannot all be there before n - 1 intervals have
    // passed since the command went out. (A lower bound only: a busy machine makes
    // the lock slower, never faster.)
    void drip()
    {
        QFETCH(bool, babble);
        QFETCH(QByteArray, expected);
        Options options = defaults();
        options.dripInterval = 20ms;
        options.babble = babble;
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(bench.port.send("SerNo?\r"));
        const QByteArray got = bench.port.readUntil(
            [&](const QByteArray &b) { return b.size() >= expected.size(); });
        QVERIFY(elapsed.elapsed() >= (expected.size() - 1) * 20);
        QCOMPARE(got.left(expected.size()), expected);
    }

    void unsolicited_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("awake") << false;
        QTest::newRow("silent") << true;
    }

    // A line of the lock's own goes out when told, between exchanges, and changes
    // nothing the lock answers afterwards.
    void unsolicited()
    {
        QFETCH(bool, silent);
        Bench bench(defaults());
        QVERIFY2(bench.ready(), bench.error.c_str());
        QVERIFY(bench.port.send(fence));
        QCOMPARE(bench.port.readThroughFence(), fenceReply);

        Options options = defaults();
        options.silent = silent;
        bench.lock.setOptions(options);
        bench.lock.sendUnsolicited("EVT door 0042\r\n");
        QCOMPARE(bench.port.readLines(1), QByteArray("EVT door 0042\r\n"));
        bench.lock.setOptions(defaults());
        QVERIFY(bench.port.send("SerNo?\r" + fence));
        QCOMPARE(bench.port.readThroughFence(), "SerNo: 7654321\r\n" + fenceReply);
    }

    // What the lock owes or has sent counts as unread until the port reads it.
    void unread()
    {
        Options options = defaults();
        options.replyDelay = 1s; // the reply waits in the lock, unsent
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());
        QCOMPARE(bench.lock.unread(), 0u);

        const QByteArray line = "EVT door 0042\r\n";
        bench.lock.sendUnsolicited(line.toStdString());
        pollfd came{bench.port.fd, POLLIN, 0};
        QCOMPARE(::poll(&came, 1, deadlineMs), 1);
        QCOMPARE(bench.lock.unread(), std::size_t(line.size())); // in the line, not yet read
        QCOMPARE(bench.port.readLines(1), line);
        QCOMPARE(bench.lock.unread(), 0u);

        const QByteArray reply = "SerNo: 7654321\r\n";
        QVERIFY(bench.port.send("SerNo?\r"));
        QTRY_VERIFY(!bench.lock.commands().empty());
        QCOMPARE(bench.lock.unread(), std::size_t(reply.size())); // still due
        QCOMPARE(bench.port.readLines(1), reply);
        QCOMPARE(bench.lock.unread(), 0u);
    }

    void unsolicitedEvery_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("awake") << false;
        QTest::newRow("silent, events kept") << true;
    }

    // The same line at a fixed interval, with no command at all.
    void unsolicitedEvery()
    {
        QFETCH(bool, silent);
        Options options = defaults();
        options.unsolicitedLine = "EVT\r\n";
        options.unsolicitedEvery = 30ms;
        options.silent = silent;
        options.eventsWhileSilent = silent;
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());
        QCOMPARE(bench.port.readLines(3), QByteArray("EVT\r\nEVT\r\nEVT\r\n"));
        QVERIFY(bench.lock.commands().empty());
    }

    // A lock that falls asleep while a reply is due never sends it, and answers
    // again once awake.
    void sleepsAndWakes()
    {
        Options options = defaults();
        options.replyDelay = 2s;
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());
        QVERIFY(bench.port.send("SerNo?\r"));
        QTRY_COMPARE_WITH_TIMEOUT(bench.lock.commands().size(), std::size_t(1), deadlineMs);

        options = defaults();
        options.silent = true;
        bench.lock.setOptions(options);
        QVERIFY(bench.port.send("Date?\r"));
        QTRY_COMPARE_WITH_TIMEOUT(bench.lock.commands().size(), std::size_t(2), deadlineMs);
        bench.lock.setOptions(defaults());
        QVERIFY(bench.port.send(fence));
        QCOMPARE(bench.port.readThroughFence(), fenceReply);
    }

    // The log holds each command as it arrived, one a line, by the time its answer
    // is in; what the file held before stays.
    void commandLog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("commands.log");
        QFile before(path);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("earlier\n");
        before.close();
        Options options = defaults();
        options.commandLog = path.toStdString();
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());

        QVERIFY(bench.port.send("SerNo?\r\nLight\x1bSave\r" + fence));
        QCOMPARE(bench.port.readThroughFence(), "SerNo: 7654321\r\nERR\r\n" + fenceReply);
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("earlier\nSerNo?\nLight\x1bSave\nFence?\n"));
    }

    void hangUp_data()
    {
        QTest::addColumn<bool>("onCommand");
        QTest::newRow("hangUp()") << false;
        QTest::newRow("on a command") << true;
    }

    // The client sees what a pulled cable looks like: end of input, failing writes.
    void hangUp()
    {
        QFETCH(bool, onCommand);
        Options options = defaults();
        if (onCommand)
            options.hangUpOn = "Time?";
        Bench bench(options);
        QVERIFY2(bench.ready(), bench.error.c_str());
        QVERIFY(bench.port.send(fence));
        QCOMPARE(bench.port.readThroughFence(), fenceReply);
        QVERIFY(!bench.lock.hungUp());

        if (onCommand)
            QVERIFY(bench.port.send("Time?\r"));
        else
            bench.lock.hangUp();

        QVERIFY(bench.port.readsHangUp());
        QVERIFY(bench.lock.hungUp());
        QVERIFY(::write(bench.port.fd, fence.data(), std::size_t(fence.size())) < 0);
        const QStringList expected = onCommand ? QStringList{"Fence?", "Time?"} : QStringList{"Fence?"};
        QCOMPARE(toList(bench.lock.commands()), expected);
    }

    // Last, after every test that starts a lock's thread: QProcess starts the program
    // with vfork semantics, and ThreadSanitizer then refuses new threads in this process.

    // The program: every option that shapes a reply, and the log, from the command line.
    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("said"); // before the fence's reply

        QTest::newRow("plain") << QStringList() << QByteArray("SerNo?") << QByteArray("SerNo: 1234567\r\n");
        QTest::newRow("reply with escapes")
            << QStringList{"--reply", "Date?", R"(Date=<b>\0\e[1m\x7f\\</b>\r\n)"} << QByteArray("Date?")
            << QByteArray::fromStdString("Date=<b>\0\x1b[1m\x7f\\</b>\r\n"s);
        QTest::newRow("reply to a command with escapes")
            << QStringList{"--reply", R"(A\tB)", "ok\\r\\n"} << QByteArray("A\tB") << QByteArray("ok\r\n");
        QTest::newRow("counting reply") << QStringList{"--counting-reply", "SerNo?", "12"} << QByteArray("SerNo?")
                                        << QByteArray("1 2 3 4 5 6 7 8 9 10 11 12\r\n");
        QTest::newRow("unended reply") << QStringList{"--unended-reply", "SerNo?", "5"} << QByteArray("SerNo?")
                                       << QByteArray("xxxxx");
        QTest::newRow("event after each reply")
            << QStringList{"--event", R"(EVT door 0042\r\n)", "--event-after", "0"} << QByteArray("SerNo?")
            << QByteArray("SerNo: 1234567\r\nEVT door 0042\r\n");
        QTest::newRow("clock on local time") << QStringList{"--local-time"} << QByteArray("SerNo?")
                                             << QByteArray("SerNo: 1234567\r\n");
        QTest::newRow("drip") << QStringList{"--drip", "5"} << QByteArray("SerNo?")
                              << QByteArray("SerNo: 1234567\r\n");
        QTest::newRow("silent") << QStringList{"--silent", "--reply", "Fence?", "fence\\r\\n"}
                                << QByteArray("SerNo?") << QByteArray();
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, said);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logPath = dir.filePath("commands.log");
        QProcess sim;
        const auto stop = qScopeGuard([&] {
            if (sim.state() != QProcess::NotRunning) {
                sim.kill();
                sim.waitForFinished(deadlineMs);
            }
        });
        sim.setStandardErrorFile(QProcess::nullDevice());
        // The fence first: a row's own --reply for it wins.
        sim.start(LOCKSIM_PROGRAM, QStringList{"--reply", "Fence?", R"(fence\r\n)", "--log", logPath} + arguments);
        QVERIFY(sim.waitForStarted(deadlineMs));
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), deadlineMs);
        const std::string portName = sim.readLine().trimmed().toStdString();
        Port port;
        QVERIFY2(port.open(portName), portName.c_str());

        const bool silent = arguments.contains("--silent");
        const QByteArray expected = silent ? QByteArray() : said + fenceReply;
        QVERIFY(port.send(command + "\r" + (silent ? QByteArray() : fence)));
        if (!silent) {
            // Whatever follows the fence's reply (an event after it) is not this row's.
            const QByteArray got = port.readUntil([&](const QByteArray &b) { return b.size() >= expected.size(); });
            QCOMPARE(got.left(expected.size()), expected);
        }
        const auto logged = [&] {
            QFile log(logPath);
            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(logged(), command + "\n" + (silent ? "" : "Fence?\n"), deadlineMs);
        sim.terminate();
        QVERIFY(sim.waitForFinished(deadlineMs));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }

    void programRejects_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown") << QStringList{"--sleep"};
        QTest::newRow("reply without its text") << QStringList{"--reply", "Date?"};
        QTest::newRow("unknown escape") << QStringList{"--reply", "Date?", R"(\q)"};
        QTest::newRow("cut hex escape") << QStringList{"--reply", "Date?", R"(\x4)"};
        QTest::newRow("negative size") << QStringList{"--unended-reply", "SerNo?", "-1"};
        QTest::newRow("event never sent") << QStringList{"--event", "EVT\\r\\n"};
        QTest::newRow("schedule with no event") << QStringList{"--event-every", "100"};
        QTest::newRow("zero interval") << QStringList{"--event", "EVT", "--event-every", "0"};
    }

    void programRejects()
    {
        QFETCH(QStringList, arguments);
        QProcess sim;
        sim.start(LOCKSIM_PROGRAM, arguments);
        QVERIFY(sim.waitForFinished(deadlineMs));
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(sim.readAllStandardOutput().isEmpty());
        QVERIFY(sim.readAllStandardError().startsWith("usage: locksim"));
    }
};

QTEST_GUILESS_MAIN(TstSimLock)
#include "tst_simlock.moc"
