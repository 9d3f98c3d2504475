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

    static Run run(const QStringList &arguments)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(env);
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
        QVERIFY2(r.out.startsWith("Usage: "), qPrintable(r.out));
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
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        QVERIFY2(r.err.contains("--help"), qPrintable(r.err));
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
