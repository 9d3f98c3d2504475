#include "simfixture.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real program, started offscreen with its home and XDG folders in an empty
// folder, runs a query against the simulated lock and quits: the folder stays empty.
class TestNoFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { failOnAnyWarning(); }
    void init() { failOnAnyWarning(); }

    void aQueryWritesNoFiles()
    {
        auto sim = startSimLock();
        QTemporaryDir programDir, home;
        QVERIFY(programDir.isValid() && home.isValid());

        // The program as installed: itself, its icon, and a layout that presses
        // "Visa serienummer" on the lock's port once shown, then quits.
        const QString source = QStringLiteral(OMBRIX_PROGRAM_DIR);
        QVERIFY(QFile::copy(source + "/ombrix", programDir.filePath("ombrix")));
        QVERIFY(QFile::copy(source + "/ombrix_symbol_72.png", programDir.filePath("ombrix_symbol_72.png")));
        QFile layoutFile(source + "/ombrix.qml");
        QVERIFY(layoutFile.open(QIODevice::ReadOnly));
        QString layout = QString::fromUtf8(layoutFile.readAll());
        const QString anchor = QStringLiteral("objectName: \"Menu\"");
        QVERIFY(layout.contains(anchor));
        layout.replace(anchor, anchor + QStringLiteral(R"(
        Component.onCompleted: Qt.callLater(function() {
            manualPort = "%1"
            checkSerial()
            console.info("status: " + statusText)
            Qt.quit()
        }))").arg(portOf(*sim)));
        QFile automated(programDir.filePath("ombrix.qml"));
        QVERIFY(automated.open(QIODevice::WriteOnly));
        automated.write(layout.toUtf8());
        automated.close();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.insert(name, home.path());
        program.setProcessEnvironment(env);
        program.start(programDir.filePath("ombrix"), {});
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
};

QTEST_GUILESS_MAIN(TestNoFiles)
#include "tst_nofiles.moc"
