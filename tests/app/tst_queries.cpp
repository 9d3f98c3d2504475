#include "menufixture.h"
#include "messages.h"

#include <QtTest>

using locksim::Options;

class TestQueries : public OmbrixTest, MenuFixture
{
    Q_OBJECT

    void initTest() override
    {
        newMenu();
    }

private slots:
    void cleanup() { tearDown(); }

    void startsWithGreetingAndNoConnection()
    {
        QCOMPARE(menu->statusText(), "Tryck på ett av alternativen för att börja");
        QVERIFY(menu->portInUse().isEmpty());
        menu->setLoadtext();
        QCOMPARE(menu->statusText(), "Arbetar...");
    }

    void checkTime_data()
    {
        QTest::addColumn<QString>("timeReply");
        QTest::addColumn<QString>("dateReply");
        QTest::addColumn<QString>("firstLine");

        QTest::newRow("lock's own form") << "Time=10:11:12\r\n" << "Date=26-12-16\r\n"
                                         << "Tiden i låset är 26-12-16 10:11:12";
        QTest::newRow("CR LF and spaces trimmed before the cut")
            << "  Time=10:11:12 \r\n" << "\tDate=26-12-16  \r\n" << "Tiden i låset är 26-12-16 10:11:12";
        QTest::newRow("multi-byte characters in the cut")
            << "Tidé:10:11:12\r\n" << "Dätö:16 dec\r\n" << "Tiden i låset är 16 dec 10:11:12";
        QTest::newRow("LF alone ends a reply") << "Time=10:11:12\n" << "Date=26-12-16\n"
                                               << "Tiden i låset är 26-12-16 10:11:12";
        QTest::newRow("short replies leave empty values") << "OK\r\n" << "Date=\r\n"
                                                          << "Tiden i låset är  ";
    }

    void checkTime()
    {
        QFETCH(QString, timeReply);
        QFETCH(QString, dateReply);
        QFETCH(QString, firstLine);
        Options options;
        options.cannedReplies = {{"Time?", timeReply.toStdString()}, {"Date?", dateReply.toStdString()}};
        connectTo(options);

        menu->checkTime();

        QVERIFY(answersShown(*menu));

        QCOMPARE(lines(menu->statusText()),
                 QStringList({firstLine,
                              "Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)",
                              "Lås av typen QVA186 ska vara inställda på lokal tid"}));
        // Time is asked first, then the date; each command alone, CR and no LF.
        QCOMPARE(receivedBy(*sim), "Time?\rDate?\r");
    }

    void checkTimeAgainstTheLocksClock()
    {
        connectTo();
        menu->checkTime();
        QVERIFY(answersShown(*menu));
        const QString firstLine = lines(menu->statusText()).first();
        QVERIFY2(QRegularExpression("^Tiden i låset är \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                     .match(firstLine).hasMatch(),
                 qPrintable(firstLine));
    }

    void checkSerial_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");

        QTest::newRow("lock's own form") << QByteArray("SerNo: 1234567\r\n") << "Serienummer: 1234567";
        QTest::newRow("two digit-only words: the second")
            << QByteArray("SerNo 111 222\r\n") << "Serienummer: 222";
        QTest::newRow("12AB is never the number")
            << QByteArray("SerNo 12AB\r\n") << Messages::serialUnreadable();
        QTest::newRow("not UTF-8") << QByteArray("SerNo \xff\xfe 77\r\n") << "Serienummer: 77";
    }

    void checkSerial()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        Options options;
        options.cannedReplies = {{"SerNo?", reply.toStdString()}};
        connectTo(options);

        menu->checkSerial();

        QVERIFY(answersShown(*menu));

        QCOMPARE(menu->statusText(), status);
        QCOMPARE(receivedBy(*sim), "SerNo?\r");
    }

    void silentLock()
    {
        Options options;
        options.silent = true;
        connectTo(options);

        menu->checkTime(); // two reads that each give up after a second

        QVERIFY(answersShown(*menu));
        QCOMPARE(lines(menu->statusText()).first(), "Tiden i låset är  ");
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QCOMPARE(lines(menu->statusText()),
                 QStringList({"Kunde inte läsa serienumret.",
                              "Kontrollera att kabeln är ansluten samt att batterierna inte är slut "
                              "(Vaknar låset vid knapptryckning?)."}));
        QVERIFY(!menu->portInUse().isEmpty()); // silence is no reason to drop the connection
    }

    void discoveryRunsOnceThenTheConnectionStays()
    {
        sim = startSimLock();
        int listings = 0;
        menu->setPortLister([&] {
            ++listings;
            return QList<ListedPort>{{"/dev/ttyS0", "Modem", ""},
                                     {portOf(*sim), "AT91 USB to Serial Converter", ""}};
        });

        const QString out = captureStdout([&] {
            menu->checkSerial();
            QVERIFY(answersShown(*menu));
            menu->checkTime();
            QVERIFY(answersShown(*menu));
            menu->checkSerial();
            QVERIFY(answersShown(*menu));
        });

        QCOMPARE(out, "Found lock on port: " + portOf(*sim) + "\n");
        QCOMPARE(listings, 1);
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
    }

    void noLockFound()
    {
        menu->setPortLister([] { return QList<ListedPort>{}; });
        menu->checkTime();
        QVERIFY(answersShown(*menu));
        QCOMPARE(menu->statusText(), Messages::lockNotFound());
        QVERIFY(menu->portInUse().isEmpty());
    }

    void lockGoneWhileIdleThenANewPort()
    {
        connectTo();
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QVERIFY(!menu->portInUse().isEmpty());

        // The cable is pulled while nothing runs, and the lock comes back on
        // another port, entered by hand: the first action reaches it.
        sim->hangUp();
        connectTo();
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
        QCOMPARE(menu->portInUse(), portOf(*sim));
        QCOMPARE(receivedBy(*sim), "SerNo?\r");
    }

    void overlongReplyIsNoReply_data()
    {
        QTest::addColumn<std::string>("reply");
        QTest::newRow("4096 bytes, then a number") << std::string(4096, 'x') + " 42\r\n";
        QTest::newRow("10,000 numbers") << locksim::countingReply(10000);
    }

    void overlongReplyIsNoReply()
    {
        QFETCH(std::string, reply);
        Options options;
        options.cannedReplies = {{"SerNo?", reply}};
        connectTo(options);

        // Never a fragment for a number...
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QCOMPARE(menu->statusText(), Messages::serialUnreadable());
        // ...and nothing of it left for the next exchange.
        sim->setOptions({});
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
    }
};

QTEST_MAIN(TestQueries)
#include "tst_queries.moc"
