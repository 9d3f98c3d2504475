#include "fakeview.h"
#include "messages.h"
#include "openconnection.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <latch>
#include <string>
#include <thread>

class TestConnection : public OmbrixTest
{
    Q_OBJECT

private slots:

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
        auto sim = startSimLock();
        FakeView view;
        view.port = portOf(*sim);
        const auto exchange = view.ser().beginExchange();
        QVERIFY(openConnection(view, exchange, view.lister()));

        QCOMPARE(view.ser().query(exchange, "SerNo?"), QByteArray("SerNo: 1234567\r\n"));
        QVERIFY(view.ser().send(exchange, "LightSaveFunc=1"));
        QTRY_COMPARE(receivedBy(*sim), "SerNo?\rLightSaveFunc=1\r");
    }

    void lateBytesWithinAnExchangeOnly()
    {
        locksim::Options options;
        options.replyDelay = std::chrono::milliseconds(1300);
        auto sim = startSimLock(options);
        FakeView view;
        view.port = portOf(*sim);
        {
            const auto exchange = view.ser().beginExchange();
            QVERIFY(openConnection(view, exchange, view.lister()));
            QCOMPARE(view.ser().query(exchange, "SerNo?"), QByteArray()); // a quiet second
            sim->setOptions({});
            // Within one exchange nothing is dropped: the late answer is read now.
            QCOMPARE(view.ser().query(exchange, "Time?"), QByteArray("SerNo: 1234567\r\n"));
        }
        // What arrived while no exchange was reading (the answer to Time?) is
        // dropped before the next exchange begins.
        QTest::qWait(200);
        const auto exchange = view.ser().beginExchange();
        QCOMPARE(view.ser().query(exchange, "SerNo?"), QByteArray("SerNo: 1234567\r\n"));
    }

    void aLineOfTheLocksOwnIsNoReply()
    {
        auto sim = startSimLock();
        FakeView view;
        view.port = portOf(*sim);
        {
            const auto exchange = view.ser().beginExchange();
            QVERIFY(openConnection(view, exchange, view.lister()));
        }
        sim->sendUnsolicited("EVT door 0042\r\n");
        QTest::qWait(200);
        const auto exchange = view.ser().beginExchange();
        QCOMPARE(view.ser().query(exchange, "SerNo?"), QByteArray("SerNo: 1234567\r\n"));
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
        auto sim = startSimLock(options);
        FakeView view;
        view.port = portOf(*sim);
        const QRegularExpression wholeTimeReply(QStringLiteral("^Time=\\d\\d:\\d\\d:\\d\\d\r\n$"));
        {
            const auto exchange = view.ser().beginExchange();
            QVERIFY(openConnection(view, exchange, view.lister()));
            // Not a fragment of the line: nothing.
            QCOMPARE(view.ser().query(exchange, "SerNo?"), QByteArray());
            // Nor is the rest of that line the next reply: the next read gives
            // nothing or a whole reply.
            const auto next = view.ser().query(exchange, "Time?");
            QVERIFY(next);
            QVERIFY2(next->isEmpty() || wholeTimeReply.match(QString::fromLatin1(*next)).hasMatch(),
                     next->left(40).constData());
        }
        if (endless)
            return;
        // Once the lock has had its say, the next exchange is itself again.
        sim->setOptions({});
        QTest::qWait(1100);
        const auto exchange = view.ser().beginExchange();
        const auto reply = view.ser().query(exchange, "Time?");
        QVERIFY(reply);
        QVERIFY2(wholeTimeReply.match(QString::fromLatin1(*reply)).hasMatch(), reply->left(40).constData());
    }

    void hangUpClosesTheConnection()
    {
        auto sim = startSimLock();
        FakeView view;
        view.port = portOf(*sim);
        const auto exchange = view.ser().beginExchange();
        QVERIFY(openConnection(view, exchange, view.lister()));

        sim->hangUp();
        QVERIFY(!view.ser().query(exchange, "Time?"));
        QVERIFY(!view.ser());
        QCOMPARE(view.ser().lostReason(), Messages::deviceHungUp);
        QVERIFY(!view.ser().send(exchange, "Time?")); // and stays closed
    }

    void aLineGoneWhileIdleIsClosedAsTheExchangeBegins()
    {
        auto sim = startSimLock();
        FakeView view;
        view.port = portOf(*sim);
        {
            const auto exchange = view.ser().beginExchange();
            QVERIFY(openConnection(view, exchange, view.lister()));
        }
        sim->hangUp();
        const auto exchange = view.ser().beginExchange();
        QVERIFY(!view.ser()); // so the caller opens anew at once
        QCOMPARE(view.ser().lostReason(), Messages::deviceHungUp);
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
