/*
 * Checks how a lock's port is chosen from a list of ports, and what opening a port reports when it
 * can't be done, with no lock or simulated lock involved. Port lists are made up in a PortTable
 * and handed over as a PortLister, so a test sees both what was chosen and how often the list was
 * read. The opening tests run openConnection on a closed LockConnection, expect a LockFailure of a
 * given kind, and check the diagnostic lines said meanwhile.
 */
#include "diagnosticlines.h"
#include "discovery.h"
#include "openconnection.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

// A port list to discover from, counting how often it is read.
struct PortTable {
    QList<ListedPort> ports;
    int listings = 0;
    // The lister holds a pointer to this table, so the table must outlive it and stay where it is.
    // It reads ports when called, so rows added after lister() still count.
    PortLister lister()
    {
        return [this] {
            ++listings;
            return ports;
        };
    }
};

// A slot with a matching _data slot runs once per row, and each run makes its own PortTable, so no
// listing count carries over.
class TestDiscovery : public OmbrixTest
{
    Q_OBJECT

private slots:

    void getPort_data()
    {
        QTest::addColumn<QStringList>("descriptions"); // ports P0, P1, ... in listing order
        QTest::addColumn<int>("chosen");               // -1: none

        QTest::newRow("no port at all") << QStringList{} << -1;
        // Rank beats order: P0 has a second-pass word, but AT91 is a first-pass one, so P1 is
        // chosen.
        QTest::newRow("AT91 listed after Serial wins")
            << QStringList{"USB Serial Port", "AT91 USB to Serial Converter"} << 1;
        QTest::newRow("Bossa listed after Seriell wins")
            << QStringList{"Seriell port", "Modem", "Bossa Program Port"} << 2;
        QTest::newRow("earliest of the first pass")
            << QStringList{"Modem", "AT91 one", "Bossa two"} << 1;
        QTest::newRow("earliest of the second pass")
            << QStringList{"Bluetooth", "Prolific serial", "Standard Serial"} << 1;
        // Matching goes by these fixed spellings, not by ignoring case: the mixed-case row after
        // them finds nothing.
        for (const char *form : {"Seriell", "seriell", "SERIELL", "Serial", "serial", "SERIAL"})
            QTest::addRow("second pass: %s", form)
                << QStringList{"Bluetooth link", QStringLiteral("USB %1 adapter").arg(form)} << 1;
        QTest::newRow("SeRiAl does not match") << QStringList{"USB SeRiAl Device"} << -1;
        QTest::newRow("markers are case-sensitive") << QStringList{"at91", "BOSSA", "Serie"} << -1;
        QTest::newRow("nothing lock-like") << QStringList{"Bluetooth", "Modem"} << -1;
        // Windows' links for paired Bluetooth devices call themselves serial ports.
        QTest::newRow("Bluetooth link before the lock on Windows' driver")
            << QStringList{"Standard Serial over Bluetooth link", "USB Serial Device"} << 1;
        QTest::newRow("Swedish Bluetooth links before the lock")
            << QStringList{"Standardseriell över Bluetooth-länk", "Standardseriell över Bluetooth-länk",
                           "USB-seriell enhet"} << 2;
        QTest::newRow("a Bluetooth link is never the lock")
            << QStringList{"Standard Serial over Bluetooth link", "Kommunikationsport"} << -1;
        // The Bluetooth exclusion holds in capitals too, and comes before the first pass: P0 would
        // otherwise win by its AT91, so P1 is chosen in the second.
        QTest::newRow("nor is one that names the lock's chip")
            << QStringList{"AT91 over BLUETOOTH", "USB Serial Port"} << 1;
    }

    void getPort()
    {
        QFETCH(QStringList, descriptions);
        QFETCH(int, chosen);
        PortTable table;
        // A port is named by its place in the list, so chosen = 2 expects P2.
        for (int i = 0; i < descriptions.size(); ++i)
            table.ports.append({QStringLiteral("P%1").arg(i), descriptions[i], QString()});

        std::optional<QString> port;
        // The leading :: is needed: inside this class, plain getPort is the test slot itself.
        const QString out = captureDiagnostics([&] { port = ::getPort(table.lister()); });

        if (chosen < 0) {
            QVERIFY(!port);
            QCOMPARE(out, QString());
        } else {
            QCOMPARE(port.value_or(QString()), QStringLiteral("P%1").arg(chosen));
            QCOMPARE(out, QStringLiteral("Found lock on port: P%1\n").arg(chosen));
        }
        QCOMPARE(table.listings, 1); // one snapshot for both passes
    }

    void noPortOpensNothing()
    {
        PortTable table;
        LockConnection ser;
        // The empty hand-entered port sends openConnection to discovery, and the empty table
        // leaves it nothing to choose.
        const std::optional<LockFailure> failure = openConnection(ser, {}, table.lister());
        QVERIFY(failure);
        QCOMPARE(failure->kind, LockFailure::Kind::NoLockFound);
        QVERIFY(!ser.isOpen());
    }

    void openFailureNamesThePort_data()
    {
        QTest::addColumn<QString>("manualPort");
        QTest::addColumn<QString>("discovered");
        QTest::addColumn<QString>("expectedOut");

        QTest::newRow("hand-entered: no discovery, no diagnostic line")
            << "/dev/ombrix-no-such-port" << "" << "";
        QTest::newRow("discovered")
            << "" << "/dev/ombrix-no-such-port" << "Found lock on port: /dev/ombrix-no-such-port\n";
    }

    void openFailureNamesThePort()
    {
        QFETCH(QString, manualPort);
        QFETCH(QString, discovered);
        QFETCH(QString, expectedOut);
        PortTable table;
        if (!discovered.isEmpty())
            table.ports = {{discovered, QStringLiteral("AT91 USB to Serial"), QString()}};

        LockConnection ser;
        std::optional<LockFailure> failure;
        const QString out = captureDiagnostics([&] { failure = openConnection(ser, manualPort, table.lister()); });

        QVERIFY(failure);
        QCOMPARE(failure->kind, LockFailure::Kind::OpenFailed);
        QVERIFY(!ser.isOpen());
        QCOMPARE(out, expectedOut);
        // A hand-entered port bypasses discovery, so the list is never read; an empty one costs
        // exactly one reading.
        QCOMPARE(table.listings, manualPort.isEmpty() ? 1 : 0);
        // The port tried and the system's word on it, for the window to show.
        QCOMPARE(failure->port, "/dev/ombrix-no-such-port");
        QVERIFY(!failure->systemText.isEmpty());
    }

    void anyNameIsOnlyTried_data()
    {
        // <scratch>: a scratch folder holding "file" and "folder".
        QTest::addColumn<QString>("name");
        QTest::newRow("missing device") << "/dev/ombrix-no-such-port";
        QTest::newRow("Windows name") << "COM3";
        QTest::newRow("regular file") << "<scratch>/file";
        QTest::newRow("folder") << "<scratch>/folder";
        QTest::newRow("file that would be new") << "<scratch>/new";
        QTest::newRow("very long") << "<scratch>/" + QString(5000, 'x');
        QTest::newRow("non-ASCII") << QString::fromUtf8("<scratch>/lås\xe2\x9c\x93");
        QTest::newRow("spaces") << " <scratch>/file ";
    }

    // The scratch path isn't known when the rows are built, so they carry <scratch>, filled in
    // here.
    void anyNameIsOnlyTried()
    {
        QFETCH(QString, name);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QFile file(scratch.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me\n");
        // Closing flushes the 8 bytes, so the first snapshot has the file's real size, and lets
        // the file be opened again for reading at the end.
        file.close();
        QVERIFY(QDir(scratch.path()).mkdir("folder"));
        // One entry per file or folder, its path and size: a new file adds an entry, and
        // truncating the file turns its 8 into 0.
        const auto snapshot = [&] {
            QStringList entries;
            QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next() + ' ' + QString::number(QFileInfo(it.filePath()).size());
            // QDirIterator promises no order, so two listings compare equal only once sorted.
            entries.sort();
            return entries;
        };
        const QStringList before = snapshot();

        const QString port = QString(name).replace("<scratch>", scratch.path());
        PortTable table;
        LockConnection ser;
        std::optional<LockFailure> failure;
        const QString out = captureDiagnostics([&] { failure = openConnection(ser, port, table.lister()); });

        QVERIFY(failure);
        QCOMPARE(failure->kind, LockFailure::Kind::OpenFailed);
        QCOMPARE(out, QString());
        QCOMPARE(failure->port, port); // as entered, for the window to show
        QVERIFY(!failure->systemText.isEmpty());
        QCOMPARE(snapshot(), before); // nothing created, truncated or written
        // Sizes alone would miss an overwrite of the same length, so the content is compared too.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
