#include "menufixture.h"
#include "messages.h"

#include <QtTest>

using locksim::Options;
using namespace std::chrono_literals;

// A lock that misbehaves or goes away: bounded waits, a message of the tool's
// own, and a window that goes on working.
class TestFaults : public QObject, MenuFixture
{
    Q_OBJECT

    // Discovery finds whichever simulated lock is current.
    void discoverSim()
    {
        menu->setPortLister([this] {
            return QList<ListedPort>{{portOf(*sim), QStringLiteral("Bossa Program Port"), QString()}};
        });
    }

    void run(const QString &action)
    {
        runToEnd([&] { QMetaObject::invokeMethod(menu.get(), action.toLatin1().constData()); });
    }

private slots:
    void initTestCase() { failOnAnyWarning(); }
    void init()
    {
        failOnAnyWarning();
        newMenu();
    }
    void cleanup() { tearDown(); }

    void hangUpMidExchangeThenANewLock_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("hangUpOn");
        QTest::newRow("time query, before the date") << "checkTime" << "Date?";
        QTest::newRow("serial query") << "checkSerial" << "SerNo?";
        QTest::newRow("clock setting, first command") << "QVA5" << "LightSaveFunc=0";
        QTest::newRow("clock setting, after the time was sent") << "QVA186" << "Time?";
    }

    void hangUpMidExchangeThenANewLock()
    {
        QFETCH(QString, action);
        QFETCH(QString, hangUpOn);
        Options options;
        options.hangUpOn = hangUpOn.toStdString();
        sim = startSimLock(options);
        discoverSim();

        run(action);
        QCOMPARE(lines(menu->statusText()).first(), "Anslutningen till låset bröts.");
        QVERIFY(!menu->ser());
        QVERIFY(!menu->qva5Disabled() && !menu->qva186Disabled());

        sim = startSimLock(); // the lock is back, on another port
        run(action);
        QVERIFY2(!menu->statusText().startsWith("Anslutningen"), qPrintable(menu->statusText()));
        QCOMPARE(menu->ser().portName(), portOf(*sim));
    }

    void lateAnswerWithinTheQuietSecond()
    {
        Options options;
        options.replyDelay = 600ms;
        sim = startSimLock(options);
        discoverSim();
        run("checkSerial");
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
    }

    void answerTwiceIsReadAsTheNextReply()
    {
        Options options;
        options.answerTwice = true;
        options.cannedReplies = {{"SerNo?", "SerNo: 42\r\n"}};
        sim = startSimLock(options);
        discoverSim();
        run("checkSerial");
        QCOMPARE(menu->statusText(), "Serienummer: 42");
        // The second answer is still waiting and is taken for the time, the answer
        // to "Time?" for the date: nothing resynchronises, and nothing breaks.
        run("checkTime");
        const QString first = lines(menu->statusText()).first();
        QVERIFY2(QRegularExpression("^Tiden i låset är \\d\\d:\\d\\d:\\d\\d : 42$").match(first).hasMatch(),
                 qPrintable(first));
    }

    void babblingLock_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("query") << "checkSerial";
        QTest::newRow("clock setting") << "QVA5";
    }

    void babblingLock()
    {
        QFETCH(QString, action);
        Options options;
        options.babble = true;
        sim = startSimLock(options);
        discoverSim();

        run(action); // every read ends at its cap; nothing waits for ever
        QVERIFY(menu->statusText() == Messages::serialUnreadable()
                || menu->statusText() == Messages::wrongTime);
        QVERIFY(menu->ser());
        QVERIFY(!menu->qva5Disabled());
    }

    void bytesThatAreNotUtf8()
    {
        Options options;
        options.cannedReplies = {{"Time?", "Time=\xff\xfe:\xc3(:00\r\n"}, {"Date?", "Date=\x80\x81\r\n"}};
        sim = startSimLock(options);
        discoverSim();
        run("checkTime");
        QCOMPARE(lines(menu->statusText()).first(),
                 QString::fromUtf8("Tiden i låset är \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd:\xef\xbf\xbd(:00"));
        run("QVA5");
        QCOMPARE(menu->statusText(), Messages::wrongTime);
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
