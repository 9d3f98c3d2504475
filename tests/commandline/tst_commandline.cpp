#include "testsupport.h"

#include <QProcess>
#include <QtTest>

// The real program, started with no display at all: whatever its command line
// asks, it answers and ends without trying to open a window; where the window
// cannot open, it says so in one line.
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
        for (const char *name : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH", "DISPLAY", "WAYLAND_DISPLAY",
                                 "XDG_SESSION_TYPE", "QT_QUICK_CONTROLS_STYLE"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    static Run run(const QStringList &arguments, const QProcessEnvironment &env = displayless())
    {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(OMBRIX_PROGRAM), arguments);
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished();
            return {};
        }
        if (program.exitStatus() != QProcess::NormalExit) // Qt's abort, say
            return {-1, QString(), QString::fromLocal8Bit(program.readAllStandardError())};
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
            // With the Qt it runs on, as loaded: the same libraries as this test's.
            QCOMPARE(r.out, QStringLiteral("Ombrix " OMBRIX_VERSION " (Qt %1)\n").arg(qVersion()));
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

    // Where the window cannot open, one line says what is wrong and what to do,
    // and the program ends with status 1, where Qt would abort with its own
    // lines about its platform plugin. The environment is the displayless one,
    // with the variables given.
    void cannotOpenTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("said"); // what the line must name
        QTest::newRow("no display, no options") << QStringList{} << QStringList{} << QStringList{"desktop session"};
        QTest::newRow("no display, Qt's options but no platform")
            << QStringList{"-style", "Fusion", "-reverse"} << QStringList{} << QStringList{"desktop session"};
        // Named, but not there.
        QTest::newRow("-platform nonsense")
            << QStringList{"-platform", "nonsense"} << QStringList{}
            << QStringList{"-platform nonsense", "no such platform", "offscreen"};
        QTest::newRow("QT_QPA_PLATFORM=nonsense")
            << QStringList{} << QStringList{"QT_QPA_PLATFORM=nonsense"}
            << QStringList{"QT_QPA_PLATFORM=nonsense", "no such platform", "offscreen"};
        QTest::newRow("-platform with arguments, not there")
            << QStringList{"-platform", "nonsense:fontengine=freetype"} << QStringList{}
            << QStringList{"-platform nonsense:fontengine=freetype", "no such platform"};
        // There, but it cannot start: X11 with no display, or none at the one named.
        QTest::newRow("-platform xcb, no display")
            << QStringList{"-platform", "xcb"} << QStringList{} << QStringList{"xcb", "desktop session"};
        QTest::newRow("DISPLAY with no X server there")
            << QStringList{} << QStringList{"DISPLAY=:999"} << QStringList{":999", "desktop session"};
        QTest::newRow("-platform xcb, DISPLAY with no X server there")
            << QStringList{"-platform", "xcb"} << QStringList{"DISPLAY=:999"} << QStringList{":999", "desktop session"};
        // The window's style, named but not there.
        QTest::newRow("-style nonsense")
            << QStringList{"-platform", "offscreen", "-style", "nonsense"} << QStringList{}
            << QStringList{"style \"nonsense\"", "unknown"};
        QTest::newRow("QT_QUICK_CONTROLS_STYLE=nonsense")
            << QStringList{"-platform", "offscreen"} << QStringList{"QT_QUICK_CONTROLS_STYLE=nonsense"}
            << QStringList{"style \"nonsense\"", "unknown"};
    }

    void cannotOpenTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, said);
        QProcessEnvironment env = displayless();
        for (const QString &variable : environment)
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        const Run r = run(arguments, env);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("ombrix: ") && r.err.count('\n') == 1 && r.err.endsWith('\n'), qPrintable(r.err));
        QVERIFY2(r.err.size() < 300, qPrintable(r.err));
        for (const QString &words : said)
            QVERIFY2(r.err.contains(words), qPrintable(QStringLiteral("no %1 in: %2").arg(words, r.err)));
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
