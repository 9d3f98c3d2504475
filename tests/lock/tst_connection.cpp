#include "simline.h"
#include "openconnection.h"
#include "protocol.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <string>

class TestConnection : public OmbrixTest, SimLineFixture
{
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }


    void exchangesOnTheWire()
    {
        connectTo();
        ser->prepare();

        QCOMPARE(query("SerNo?"), QByteArray("SerNo: 1234567\r\n"));
        QVERIFY(send("LightSaveFunc=1"));
        QTRY_COMPARE(receivedBy(*sim), "SerNo?\rLightSaveFunc=1\r");
    }

    void aReplyEndsAtItsLF_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("CR LF") << QByteArray("SerNo: 42\r\n");
        QTest::newRow("LF alone") << QByteArray("SerNo: 42\n");
    }

    void aReplyEndsAtItsLF()
    {
        QFETCH(QByteArray, reply);
        locksim::Options options;
        options.cannedReplies = {{"SerNo?", reply.toStdString()}};
        connectTo(options);
        ser->prepare();
        QCOMPARE(bytesOf(ser->query("SerNo?", holdsSerialNumber)), reply);
    }

    void aLateReplyAnswersNoLaterCommand_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("comes during the next read") << 1300;
        QTest::newRow("comes after the next read gave up") << 2600;
    }

    void aLateReplyAnswersNoLaterCommand()
    {
        // The lock answers after the read has given up on it (or the serial
        // layer hands its bytes over that late): that reply is nobody's answer,
        // not even that of the same command asked again, within the exchange
        // or in the next.
        QFETCH(int, delayMs);
        locksim::Options late;
        late.replyDelay = std::chrono::milliseconds(delayMs);
        late.cannedReplies = {{"Time?", "Time=01:01:01\r\n"}};
        connectTo(late);
        const auto askTime = [&] { return bytesOf(ser->query("Time?", holdsTimeOfDay)); };
        ser->prepare();
        QCOMPARE(askTime(), QByteArray()); // a quiet second
        locksim::Options prompt;
        prompt.cannedReplies = {{"Time?", "Time=02:02:02\r\n"}};
        sim->setOptions(prompt);
        const auto again = askTime();
        QVERIFY(again);
        QVERIFY2(again->isEmpty() || *again == "Time=02:02:02\r\n", again->constData());
        // The next exchange begins before the late replies have come, or as they come.
        prompt.cannedReplies = {{"Time?", "Time=03:03:03\r\n"}};
        sim->setOptions(prompt);
        ser->prepare();
        QCOMPARE(askTime(), QByteArray("Time=03:03:03\r\n"));
    }

    void aReadPassesOverLinesThatCannotBeItsAnswer()
    {
        // What comes before the answer and cannot be it is passed over. Such a
        // line tells that the lock sends lines of its own, unless it is the
        // one copy of an answer from a lock that says everything twice.
        locksim::Options twice;
        twice.answerTwice = true;
        connectTo(twice);
        ser->prepare();
        const auto time = bytesOf(ser->query("Time?", holdsTimeOfDay));
        QVERIFY(time && holdsTimeOfDay(*time));
        const auto notTime = [](const QByteArray &line) { return !holdsTimeOfDay(line); };
        QVERIFY(bytesOf(ser->query("Date?", notTime)).value_or("").startsWith("Date="));
        ser->prepare(); // the date's copy
        QVERIFY(!ser->sendsLinesOfItsOwn());

        sim->sendUnsolicited("Event=EV0004\r\n"); // before the answer to what follows
        QCOMPARE(bytesOf(ser->query("SerNo?", holdsSerialNumber)), QByteArray("SerNo: 1234567\r\n"));
        QVERIFY(ser->sendsLinesOfItsOwn());
    }

    void serialLayerErrorsAreNoRemoval_data()
    {
        QTest::addColumn<QSerialPort::SerialPortError>("error");
        QTest::newRow("a cancelled wait (ResourceError)") << QSerialPort::ResourceError;
        QTest::newRow("a read that returned nothing (ReadError)") << QSerialPort::ReadError;
        QTest::newRow("an aborted operation (UnknownError)") << QSerialPort::UnknownError;
    }

    void serialLayerErrorsAreNoRemoval()
    {
        // The device is there; only the serial layer's word says otherwise.
        QFETCH(QSerialPort::SerialPortError, error);
        // Answered a little late, so that every read waits for its reply, on
        // any serial layer.
        locksim::Options late;
        late.replyDelay = std::chrono::milliseconds(50);
        connectTo(late);
        std::atomic_int waits = 0;
        ser->setFaults({[&] { return waits++ % 2 == 0 ? error : QSerialPort::NoError; }, {}});
        for (int round = 0; round < 2; ++round) {
            ser->prepare();
            QCOMPARE(query("SerNo?"), QByteArray("SerNo: 1234567\r\n"));
        }
        QVERIFY(ser->isOpen());
        QVERIFY(waits > 0);
    }

    void aLineOfTheLocksOwnIsNoReply()
    {
        connectTo();
        sim->sendUnsolicited("EVT door 0042\r\n");
        QTest::qWait(200);
        ser->prepare();
        QCOMPARE(query("SerNo?"), QByteArray("SerNo: 1234567\r\n"));
    }

    void repliesThatAreNoReplies_data()
    {
        QTest::addColumn<locksim::Options>("options");
        QTest::addColumn<bool>("endless"); // the lock never stops sending

        locksim::Options babble;
        babble.babble = true; // bytes without end, never an LF
        QTest::newRow("endless line") << babble << true;

        locksim::Options drip;
        drip.dripInterval = std::chrono::milliseconds(200); // renews the quiet second for ever
        QTest::newRow("dripping line") << drip << false;

        locksim::Options words;
        words.cannedReplies["SerNo?"] = locksim::countingReply(10000);
        QTest::newRow("10,000 words, then LF") << words << false;

        locksim::Options overlong;
        overlong.cannedReplies["SerNo?"] = std::string(kMaxReplyBytes, 'x') + " 42\r\n";
        QTest::newRow("4096 bytes, then a number and LF") << overlong << false;

        locksim::Options megabyte;
        megabyte.cannedReplies["SerNo?"] = std::string(1 << 20, '7');
        QTest::newRow("a megabyte, no LF") << megabyte << false;
    }

    void repliesThatAreNoReplies()
    {
        QFETCH(locksim::Options, options);
        QFETCH(bool, endless);
        connectTo(options);
        const QRegularExpression wholeTimeReply(QStringLiteral("^Time=\\d\\d:\\d\\d:\\d\\d\r\n$"));
        {
            ser->prepare();
            // Not a fragment of the line: nothing.
            QCOMPARE(bytesOf(ser->query("SerNo?", holdsSerialNumber)), QByteArray());
            // Nor is the rest of that line the next reply: the next read gives
            // nothing or a whole reply.
            const auto next = bytesOf(ser->query("Time?", holdsTimeOfDay));
            QVERIFY(next);
            QVERIFY2(next->isEmpty() || wholeTimeReply.match(QString::fromLatin1(*next)).hasMatch(),
                     next->left(40).constData());
        }
        if (endless)
            return;
        // Once the lock has had its say, the next exchange is itself again.
        sim->setOptions({});
        QTest::qWait(1100);
        ser->prepare();
        const auto reply = bytesOf(ser->query("Time?", holdsTimeOfDay));
        QVERIFY(reply);
        QVERIFY2(wholeTimeReply.match(QString::fromLatin1(*reply)).hasMatch(), reply->left(40).constData());
    }

    void hangUpClosesTheConnection()
    {
        connectTo();
        ser->prepare();

        sim->hangUp();
        const LockResult<QByteArray> result = ser->query("Time?");
        QVERIFY(failureIn(result));
        QCOMPARE(failureIn(result)->kind, hungUp);
        QVERIFY(!ser->isOpen());
        QVERIFY(!send("Time?")); // and stays closed
    }

    void aLineGoneWhileIdleIsClosedAsTheExchangeBegins()
    {
        connectTo();
        sim->hangUp();
        const std::optional<LockFailure> lost = ser->prepare();
        QVERIFY(!ser->isOpen()); // so the caller opens anew at once
        QVERIFY(lost);
        QCOMPARE(lost->kind, hungUp);
        QCOMPARE(lost->port, portOf(*sim));
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
