#include "protocol.h"
#include "simfixture.h"
#include "simline.h"
#include "testsupport.h"

#include <QtTest>

#include <atomic>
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

        QCOMPARE(query("SerNo?", Ask::SerialNumber), QByteArray("SerNo: 1234567"));
        QVERIFY(send("LightSaveFunc=1", Ask::LightSave));
        QTRY_COMPARE(receivedBy(*sim), "SerNo?\rLightSaveFunc=1\r");
    }

    void aReplyEndsAtItsLineEnd_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("CR LF") << QByteArray("SerNo: 42\r\n");
        QTest::newRow("LF alone") << QByteArray("SerNo: 42\n");
        QTest::newRow("CR alone") << QByteArray("SerNo: 42\r");
        QTest::newRow("LF CR") << QByteArray("SerNo: 42\n\r");
    }

    void aReplyEndsAtItsLineEnd()
    {
        // Every line end the lock may use ends the reply; what one leaves
        // behind is no line of the next exchange.
        QFETCH(QByteArray, reply);
        locksim::Options options;
        options.cannedReplies = {{"SerNo?", reply.toStdString()}};
        connectTo(options);
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!ser->prepare());
            QCOMPARE(query("SerNo?", Ask::SerialNumber), QByteArray("SerNo: 42"));
        }
    }

    void aLineOfTheLocksOwnIsNoReply()
    {
        // Before the answer, and between exchanges.
        connectTo();
        sim->sendUnsolicited("EVT door 0042 open\r\n");
        QTest::qWait(100);
        QVERIFY(!ser->prepare());
        QCOMPARE(query("Time?", Ask::Time).value_or("").left(5), QByteArray("Time="));
        sim->sendUnsolicited("Event=EV0004\r\n");
        QCOMPARE(query("SerNo?", Ask::SerialNumber), QByteArray("SerNo: 1234567"));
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
            QCOMPARE(query("SerNo?", Ask::SerialNumber), QByteArray("SerNo: 1234567"));
        }
        QVERIFY(ser->isOpen());
        QVERIFY(waits > 0);
    }

    void repliesThatAreNoReplies_data()
    {
        QTest::addColumn<locksim::Options>("options");
        QTest::addColumn<bool>("endless"); // the lock never stops sending

        locksim::Options babble;
        babble.babble = true; // bytes without end, never an LF
        QTest::newRow("endless line") << babble << true;

        locksim::Options drip;
        // Renews the quiet second for ever; its line ends after the read's 3 s.
        drip.dripInterval = std::chrono::milliseconds(250);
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
        const QRegularExpression wholeTimeReply(QStringLiteral("^Time=\\d\\d:\\d\\d:\\d\\d$"));
        {
            ser->prepare();
            // Not a fragment of the line: nothing.
            QCOMPARE(query("SerNo?", Ask::SerialNumber), QByteArray());
            // Nor is the rest of that line the next reply: the next read gives
            // nothing or a whole reply.
            const auto next = query("Time?", Ask::Time);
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
        const auto reply = query("Time?", Ask::Time);
        QVERIFY(reply);
        QVERIFY2(wholeTimeReply.match(QString::fromLatin1(*reply)).hasMatch(), reply->left(40).constData());
    }

    void hangUpClosesTheConnection()
    {
        connectTo();
        ser->prepare();

        sim->hangUp();
        const LockResult<QByteArray> result = ser->query("Time?", Ask::Time);
        QVERIFY(failureIn(result));
        QCOMPARE(failureIn(result)->kind, hungUp);
        QVERIFY(!ser->isOpen());
        QVERIFY(!send("Time?", Ask::Time)); // and stays closed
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
