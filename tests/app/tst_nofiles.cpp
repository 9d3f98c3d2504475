#include "simfixture.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real program, started offscreen with its home and XDG folders in an empty
// folder: a query against the simulated lock writes no files there, and the
// system's request to end lets a running exchange finish.
class TestNoFiles : public OmbrixTest
{
    Q_OBJECT

    // The program as installed in programDir: itself, its icon, and its layout
    // with `script` run once the view is shown.
    static void install(const QTemporaryDir &programDir, const QString &script)
    {
        const QString source = QStringLiteral(OMBRIX_PROGRAM_DIR);
        QVERIFY(QFile::copy(source + "/ombrix", programDir.filePath("ombrix")));
        QVERIFY(QFile::copy(source + "/ombrix_symbol_72.png", programDir.filePath("ombrix_symbol_72.png")));
        QFile layoutFile(source + "/ombrix.qml");
        QVERIFY(layoutFile.open(QIODevice::ReadOnly));
        QString layout = QString::fromUtf8(layoutFile.readAll());
        const QString anchor = QStringLiteral("objectName: \"Menu\"");
        QVERIFY(layout.contains(anchor));
        layout.replace(anchor, anchor + QStringLiteral("\nComponent.onCompleted: Qt.callLater(function() {\n")
                                   + script + QStringLiteral("\n})\n"));
        QFile automated(programDir.filePath("ombrix.qml"));
        QVERIFY(automated.open(QIODevice::WriteOnly));
        automated.write(layout.toUtf8());
    }

    static void start(QProcess &program, const QTemporaryDir &programDir, const QTemporaryDir &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.insert(name, home.path());
        program.setProcessEnvironment(env);
        program.start(programDir.filePath("ombrix"), {});
    }

private slots:

    void aQueryWritesNoFiles()
    {
        auto sim = startSimLock();
        QTemporaryDir programDir, home;
        QVERIFY(programDir.isValid() && home.isValid());
        // Presses "Visa serienummer" on the lock's port, then quits.
        install(programDir, QStringLiteral(R"(
            manualPort = "%1"
            statusTextChanged.connect(function() {
                console.info("status: " + statusText)
                Qt.quit()
            })
            checkSerial())").arg(portOf(*sim)));
        if (QTest::currentTestFailed())
            return;

        QProcess program;
        start(program, programDir, home);
        QVERIFY(program.waitForFinished(30000));
        const QString errors = QString::fromUtf8(program.readAllStandardError());

        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(errors.contains("status: Serienummer: 1234567"), qPrintable(errors));
        QStringList written;
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            written << it.next();
        QCOMPARE(written, QStringList());
    }

    void terminationLetsTheExchangeFinish_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP; // the terminal it was started from, closed
    }

    void terminationLetsTheExchangeFinish()
    {
        QFETCH(int, signal);
        // The lock as a process of its own: under ThreadSanitizer this process may
        // start no thread once it has started another process.
        QTemporaryDir programDir, home;
        QVERIFY(programDir.isValid() && home.isValid());
        const QString log = home.filePath("commands.log");
        QProcess lock;
        lock.start(QStringLiteral(OMBRIX_PROGRAM_DIR) + "/locksim", {"--delay", "400", "--log", log});
        QVERIFY(lock.waitForReadyRead(10000));
        const QString port = QString::fromUtf8(lock.readLine()).trimmed();
        install(programDir, QStringLiteral(R"(
            manualPort = "%1"
            QVA5())").arg(port));
        if (QTest::currentTestFailed())
            return;
        const auto commands = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };

        QProcess program;
        start(program, programDir, home);
        // Asked to end in the middle of a clock setting, once it has sent
        // its set commands (after the time it asks first)...
        QTRY_VERIFY_WITH_TIMEOUT(commands().size() >= 2, 20000);
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(30000));

        // ...it ends as closing the window does: the setting runs to its end.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(commands().size(), 4);
        QCOMPARE(commands().last(), "Time?");
        lock.terminate();
        QVERIFY(lock.waitForFinished(10000));
        QFile::remove(log);
    }
};

QTEST_GUILESS_MAIN(TestNoFiles)
#include "tst_nofiles.moc"
