/*
 * Runs time and serial number queries through a Menu, mostly against a simulated lock, and checks
 * what the person reads. A query is started, answersShown() is waited for, and only then are the
 * status text, the port in use or the received commands compared. Two tests swap in a worker whose
 * port list comes from a lambda, which puts discovery under their control.
 */
#include "menufixture.h"
#include "messages.h"

#include <QtTest>

using locksim::Options;

// OmbrixTest has to stay first among the bases: moc expects the QObject side there.
class TestQueries : public OmbrixTest, MenuFixture
{
    Q_OBJECT

    void initTest() override
    {
        newMenu();
    }

private slots:
    // QtTest calls this after every test function, also one that a failed check left early.
    void cleanup() { tearDown(); }

    void startsWithGreetingAndNoConnection()
    {
        QCOMPARE(menu->statusText(), "Tryck på ett av alternativen för att börja");
        QVERIFY(menu->portInUse().isEmpty());
        menu->setLoadtext();
        QCOMPARE(menu->statusText(), "Arbetar...");
    }

    void checkTimeAgainstTheLocksClock()
    {
        connectTo();
        menu->checkTime();
        QVERIFY(answersShown(*menu));
        const QString firstLine = lines(menu->statusText()).first();
        // Only the shape is checked, as in "Tiden i låset är 24-01-31 12:00:00"; the anchors rule
        // out a missing or doubled part.
        QVERIFY2(QRegularExpression("^Tiden i låset är \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                     .match(firstLine).hasMatch(),
                 qPrintable(firstLine));
    }

    void silentLock()
    {
        Options options;
        options.silent = true;
        connectTo(options);

        menu->checkTime(); // two reads that each give up after a second

        QVERIFY(answersShown(*menu));
        // Date and time are both empty, so just the space before each remains: two at the end.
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
        newMenu(new LockWorker(systemNow, [&] {
            ++listings;
            // The modem comes first and must be passed over for the second entry.
            return QList<ListedPort>{{"/dev/ttyS0", "Modem", ""},
                                     {portOf(*sim), "AT91 USB to Serial Converter", ""}};
        }));

        // A failed check in here returns from the lambda only; the comparisons below still run.
        const QString out = captureDiagnostics([&] {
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
        newMenu(new LockWorker(systemNow, [] { return QList<ListedPort>{}; }));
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
        // Exactly one command: a repeat or an extra question to the new lock would show.
        QCOMPARE(receivedBy(*sim), "SerNo?\r");
    }
};

QTEST_MAIN(TestQueries)
#include "tst_queries.moc"
