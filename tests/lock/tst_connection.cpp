#include "simview.h"
#include "messages.h"
#include "openconnection.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <latch>
#include <string>
#include <thread>

class TestConnection : public OmbrixTest, SimViewFixture
{
    Q_OBJECT

private slots:
    void cleanup() { tearDown(); }


    void racingOpenersOpenOnce()
    {
        auto sim = startSimLock();
        FakeView view;
        view.ports = {{portOf(*sim), QStringLiteral("AT91 USB to Serial"), QString()}};

        std::atomic_int opened = 0;
        const QString out = captureStdout([&] {
            std::latch start(4);
            std::vector<std::jthread> callers;
            for (int i = 0; i < 4; ++i) {
                callers.emplace_back([&] {
                    start.arrive_and_wait();
                    const auto exchange = view.ser().beginExchange();
                    if (!view.ser() && openConnection(view, exchange, view.lister()))
                        ++opened;
                });
            }
        });

        QCOMPARE(opened.load(), 1);
        QCOMPARE(view.listings.load(), 1);
        QCOMPARE(out, "Found lock on port: " + portOf(*sim) + "\n");
        QCOMPARE(view.ser().portName(), portOf(*sim));
    }

    void exchangesOnTheWire()
    {
        connectTo();
        const auto exchange = view->ser().beginExchange();

        QCOMPARE(view->ser().query(exchange, "SerNo?"), QByteArray("SerNo: 1234567\r\n"));
        QVERIFY(view->ser().send(exchange, "LightSaveFunc=1"));
        QTRY_COMPARE(receivedBy(*sim), "SerNo?\rLightSaveFunc=1\r");
    }

    void aLateReplyAnswersNoLaterCommand()
    {
        // The lock answers after the read has given up on it (or the serial
        // layer hands its bytes over that late): that reply is nobody's answer,
        // within the exchange or in the next.
        const QRegularExpression timeReply(QStringLiteral("^Time=\\d\\d:\\d\\d:\\d\\d\r\n$"));
        locksim::Options late;
        late.replyDelay = std::chrono::milliseconds(1300);
        connectTo(late);
        {
            const auto exchange = view->ser().beginExchange();
            QCOMPARE(view->ser().query(exchange, "SerNo?"), QByteArray()); // a quiet second
            sim->setOptions({});
            const auto reply = view->ser().query(exchange, "Time?");
            QVERIFY(reply);
            QVERIFY2(timeReply.match(QString::fromLatin1(*reply)).hasMatch(), reply->constData());
        }
        sim->setOptions(late);
        {
            const auto exchange = view->ser().beginExchange();
            QCOMPARE(view->ser().query(exchange, "SerNo?"), QByteArray());
        }
        // The next exchange begins before the late reply has come.
        sim->setOptions({});
        const auto exchange = view->ser().beginExchange();
        const auto reply = view->ser().query(exchange, "Time?");
        QVERIFY(reply);
        QVERIFY2(timeReply.match(QString::fromLatin1(*reply)).hasMatch(), reply->constData());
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
        connectTo();
        std::atomic_int waits = 0;
        view->ser().setFaults({[&] { return waits++ % 2 == 0 ? error : QSerialPort::NoError; }, {}});
        for (int round = 0; round < 2; ++round) {
            const auto exchange = view->ser().beginExchange();
            QCOMPARE(view->ser().query(exchange, "SerNo?"), QByteArray("SerNo: 1234567\r\n"));
        }
        QVERIFY(view->ser());
        QVERIFY(waits > 0);
    }

    void aLineOfTheLocksOwnIsNoReply()
    {
        connectTo();
        sim->sendUnsolicited("EVT door 0042\r\n");
        QTest::qWait(200);
        const auto exchange = view->ser().beginExchange();
        QCOMPARE(view->ser().query(exchange, "SerNo?"), QByteArray("SerNo: 1234567\r\n"));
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
            const auto exchange = view->ser().beginExchange();
            // Not a fragment of the line: nothing.
            QCOMPARE(view->ser().query(exchange, "SerNo?"), QByteArray());
            // Nor is the rest of that line the next reply: the next read gives
            // nothing or a whole reply.
            const auto next = view->ser().query(exchange, "Time?");
            QVERIFY(next);
            QVERIFY2(next->isEmpty() || wholeTimeReply.match(QString::fromLatin1(*next)).hasMatch(),
                     next->left(40).constData());
        }
        if (endless)
            return;
        // Once the lock has had its say, the next exchange is itself again.
        sim->setOptions({});
        QTest::qWait(1100);
        const auto exchange = view->ser().beginExchange();
        const auto reply = view->ser().query(exchange, "Time?");
        QVERIFY(reply);
        QVERIFY2(wholeTimeReply.match(QString::fromLatin1(*reply)).hasMatch(), reply->left(40).constData());
    }

    void hangUpClosesTheConnection()
    {
        connectTo();
        const auto exchange = view->ser().beginExchange();

        sim->hangUp();
        QVERIFY(!view->ser().query(exchange, "Time?"));
        QVERIFY(!view->ser());
        QCOMPARE(view->ser().lostReason(), Messages::deviceHungUp);
        QVERIFY(!view->ser().send(exchange, "Time?")); // and stays closed
    }

    void aLineGoneWhileIdleIsClosedAsTheExchangeBegins()
    {
        connectTo();
        sim->hangUp();
        const auto exchange = view->ser().beginExchange();
        QVERIFY(!view->ser()); // so the caller opens anew at once
        QCOMPARE(view->ser().lostReason(), Messages::deviceHungUp);
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
