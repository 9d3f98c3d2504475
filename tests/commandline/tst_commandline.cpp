#include "testsupport.h"

#include <QProcess>
#include <QtTest>

// The real program, started with no display at all: whatever its command line
// asks, it answers and ends without trying to open a window (which, with no
// display, would abort with the platform plugin's complaint instead).
class TestCommandLine : public OmbrixTest
{
    Q_OBJECT

    struct Run {
        int status = -1;
        QString out;
        QString err;
    };

    static QProcessEnvironment displayless()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    static Run run(const QStringList &arguments)
    {
        QProcess program;
        program.setProcessEnvironment(displayless());
        program.start(QStringLiteral(OMBRIX_PROGRAM), arguments);
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished();
            return {};
        }
        if (program.exitStatus() != QProcess::NormalExit)
            return {};
        return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput()),
                QString::fromLocal8Bit(program.readAllStandardError())};
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help"); // else the version
        QTest::newRow("--version") << QStringList{"--version"} << false;
        QTest::newRow("-v") << QStringList{"-v"} << false;
        QTest::newRow("--help") << QStringList{"--help"} << true;
        QTest::newRow("-h") << QStringList{"-h"} << true;
        QTest::newRow("--version --help") << QStringList{"--version", "--help"} << true;
        // Qt's own options are every Qt program's, and let through.
        QTest::newRow("-platform -style") << QStringList{"-platform", "offscreen", "-style", "Fusion", "--version"}
                                          << false;
        QTest::newRow("--platform=, -style=") << QStringList{"--platform=offscreen", "-style=Fusion", "-v"} << false;
        QTest::newRow("-reverse -qwindowgeometry")
            << QStringList{"-reverse", "-qwindowgeometry", "300x200+0+0", "--version"} << false;
        QTest::newRow("-session, as a session manager passes it")
            << QStringList{"-session", "10d2a3c4e5f6000171234567890000000010", "--help"} << true;
    }

    void answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        const Run r = run(arguments);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        if (!help) {
            QCOMPARE(r.out, QStringLiteral("Ombrix " OMBRIX_VERSION "\n"));
            return;
        }
        // The program as the person knows it, not the path it was started by.
        QVERIFY2(r.out.startsWith("Usage: ombrix [options]\n"), qPrintable(r.out));
        for (const char *option : {"-h, --help", "-v, --version"})
            QVERIFY2(r.out.contains(QLatin1String(option)), option);
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named"); // what the error must name
        QTest::newRow("unknown long option") << QStringList{"--port"} << "'port'";
        QTest::newRow("unknown short option") << QStringList{"-x"} << "'x'";
        QTest::newRow("an argument") << QStringList{"COM3"} << "'COM3'";
        QTest::newRow("a value for a flag") << QStringList{"--version=2"} << "'--version'";
        QTest::newRow("unknown beside --help") << QStringList{"--help", "--bogus"} << "'bogus'";
        // Neither a line break nor an escape sequence gets through to the terminal.
        QTest::newRow("control characters")
            << QStringList{"--a\nb\x1b[2Jc"} << QString::fromUtf8("'a\u240ab\u241b[2Jc'");
        // A single-dash word is one option, read whole.
        QTest::newRow("-platformx") << QStringList{"-platformx"} << "'platformx'";
        // Named, but cut short: an option of any length gives one short line.
        QTest::newRow("100,000 characters") << QStringList{"--" + QString(100000, 'x')} << "'xxxxxxxxxx";
    }

    void refuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const Run r = run(arguments);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("ombrix: ") && r.err.endsWith('\n'), qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.size() < 300, qPrintable(r.err.left(300)));
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        QVERIFY2(r.err.contains("--help"), qPrintable(r.err));
    }

    // With no display and no platform named, the window cannot open: one line
    // says why, where Qt would abort over its platform plugin.
    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no options") << QStringList{};
        QTest::newRow("Qt's options, no platform") << QStringList{"-style", "Fusion", "-reverse"};
    }

    void noDisplay()
    {
        QFETCH(QStringList, arguments);
        const Run r = run(arguments);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("ombrix: ") && r.err.count('\n') == 1, qPrintable(r.err));
        QVERIFY2(r.err.contains("desktop session"), qPrintable(r.err));
    }

    // A platform named on the command line needs no display: the window opens
    // there, and the program ends as asked.
    void startsOnTheNamedPlatform()
    {
        QProcess program;
        program.setProcessEnvironment(displayless());
        program.start(QStringLiteral(OMBRIX_PROGRAM), {"-platform", "offscreen", "-style", "Fusion"});
        QVERIFY(program.waitForStarted());
        QVERIFY2(!program.waitForFinished(2000), program.readAllStandardError().constData());
        program.terminate(); // as a session ending asks
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(program.readAllStandardError(), QByteArray());
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
