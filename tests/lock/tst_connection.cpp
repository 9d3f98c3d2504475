#include "fakeview.h"
#include "openconnection.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

#include <latch>
#include <thread>

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { failOnAnyWarning(); }
    void init() { failOnAnyWarning(); }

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
                    const auto line = view.ser().hold();
                    if (!view.ser() && openConnection(view))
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
        const auto line = view.ser().hold();
        QVERIFY(openConnection(view));

        QCOMPARE(view.ser().query("SerNo?"), QByteArray("SerNo: 1234567\r\n"));
        QVERIFY(view.ser().send("LightSaveFunc=1"));
        QTRY_COMPARE(receivedBy(*sim), "SerNo?\rLightSaveFunc=1\r");
    }

    void lateBytesAreTheNextReply()
    {
        locksim::Options options;
        options.replyDelay = std::chrono::milliseconds(1300);
        auto sim = startSimLock(options);
        FakeView view;
        view.port = portOf(*sim);
        const auto line = view.ser().hold();
        QVERIFY(openConnection(view));

        QCOMPARE(view.ser().query("SerNo?"), QByteArray()); // gave up after a quiet second
        sim->setOptions({});
        // Nothing is flushed before a command: the late answer is read now.
        QCOMPARE(view.ser().query("Time?"), QByteArray("SerNo: 1234567\r\n"));
    }

    void hangUpClosesTheConnection()
    {
        auto sim = startSimLock();
        FakeView view;
        view.port = portOf(*sim);
        const auto line = view.ser().hold();
        QVERIFY(openConnection(view));

        sim->hangUp();
        QVERIFY(!view.ser().query("Time?"));
        QVERIFY(!view.ser());
        QVERIFY(!view.ser().lostReason().isEmpty());
        QVERIFY(!view.ser().send("Time?")); // and stays closed
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
