#include "help.h"
#include "menu.h"
#include "messages.h"
#include "testsupport.h"
#include "urlrecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Where the help page is looked for, and what the window says when it cannot
// be shown. (F1 and the window's control: tst_window.)
class TestHelp : public OmbrixTest
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    void initTest() override { dir = std::make_unique<QTemporaryDir>(); }

    QString folder(const QString &name) const { return dir->filePath(name); }

    // Folders in the temporary folder: "name" holds the page, "name/" is an
    // empty folder, "name*" holds a folder by the page's name; "-name" is not made.
    QStringList makePlaces(const QStringList &entries) const
    {
        QStringList places;
        for (QString entry : entries) {
            if (entry.startsWith(QLatin1Char('-'))) {
                places.append(folder(entry.mid(1)));
                continue;
            }
            const bool empty = entry.endsWith(QLatin1Char('/'));
            const bool pageIsFolder = entry.endsWith(QLatin1Char('*'));
            if (empty || pageIsFolder)
                entry.chop(1);
            QDir(dir->path()).mkpath(entry);
            if (pageIsFolder) {
                QDir(folder(entry)).mkdir(Help::page);
            } else if (!empty) {
                QFile page(QDir(folder(entry)).filePath(Help::page));
                if (!page.open(QIODevice::WriteOnly))
                    qFatal("cannot write %s", qPrintable(page.fileName()));
            }
            places.append(folder(entry));
        }
        return places;
    }

private slots:
    void theFirstPlaceHoldingThePage_data()
    {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<QString>("found"); // the folder, or empty for none
        QTest::newRow("beside the program first") << QStringList{"bin", "doc"} << "bin";
        QTest::newRow("only in the documentation folder") << QStringList{"bin/", "doc"} << "doc";
        QTest::newRow("nowhere") << QStringList{"bin/", "doc/"} << "";
        QTest::newRow("a folder by the page's name is no page") << QStringList{"bin*", "doc"} << "doc";
        QTest::newRow("a place that does not exist") << QStringList{"-gone", "doc"} << "doc";
        QTest::newRow("no places") << QStringList{} << "";
    }

    void theFirstPlaceHoldingThePage()
    {
        QFETCH(QStringList, places);
        QFETCH(QString, found);
        const QUrl page = Help::find(makePlaces(places));
        if (found.isEmpty()) {
            QVERIFY2(page.isEmpty(), qPrintable(page.toString()));
        } else {
            QVERIFY(page.isLocalFile());
            QCOMPARE(page.toLocalFile(), QDir(folder(found)).filePath(Help::page));
        }
    }

    void theInstalledProgramLooksInItsDocumentationFolder()
    {
        // As the package lays them out: the program in a folder under lib/, its
        // documentation under share/doc/.
        const QStringList places = Help::places(QStringLiteral(OMBRIX_INSTALLED_PROGRAM_DIR "/"));
        QCOMPARE(places, (QStringList{OMBRIX_INSTALLED_PROGRAM_DIR, OMBRIX_INSTALLED_DOC_DIR}));
    }

    // The status after the help was asked for: unchanged when the page was
    // handed to the system and it took it, else one line that says why not.
    void whatTheWindowSays_data()
    {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<QByteArray>("handler"); // what xdg-open does once it has recorded; empty: none on PATH
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("opened"); // as far as the window is told
        QTest::newRow("found and opened") << QStringList{"bin/", "doc"} << QByteArray("exit 0") << true << true;
        QTest::newRow("not found") << QStringList{"bin/", "-doc"} << QByteArray("exit 0") << false << false;
        QTest::newRow("found, nothing to open it with") << QStringList{"bin"} << QByteArray() << false << false;
        QTest::newRow("found, no browser set (xdg-open: 3)")
            << QStringList{"bin"} << QByteArray("exit 3") << true << false;
        QTest::newRow("found, the browser failed (xdg-open: 4)")
            << QStringList{"bin"} << QByteArray("exit 4") << true << false;
        QTest::newRow("found, xdg-open killed") << QStringList{"bin"} << QByteArray("kill -KILL $$") << true << false;
        // Past its time xdg-open's word is a browser's it ran, closed by the person.
        QTest::newRow("found, a browser closed later")
            << QStringList{"bin"}
            << QByteArray("sleep " + QByteArray::number((Help::Opener::kWordMs + 100) / 1000.0) + "; exit 1")
            << true << true;
    }

    void whatTheWindowSays()
    {
        QFETCH(QStringList, places);
        QFETCH(QByteArray, handler);
        QFETCH(bool, handedOver);
        QFETCH(bool, opened);
        const QStringList made = makePlaces(places);
        const QUrl page = Help::find(made);
        Menu menu;
        std::unique_ptr<XdgOpenRecorder> recorder(handler.isEmpty() ? nullptr : new XdgOpenRecorder(handler));
        std::unique_ptr<NoPageHandler> none(handler.isEmpty() ? new NoPageHandler : nullptr);
        if (none) // the platform the tests run on opens nothing, and says so
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("openDocument"));

        menu.openHelp(made);

        if (handedOver)
            QTRY_COMPARE(recorder->opened(), QList<QUrl>{page});
        else if (recorder)
            QVERIFY(recorder->opened().isEmpty());
        if (opened) {
            // Whatever the handler says, the program has heard it.
            QVERIFY(QTest::qWaitFor(noProcessLeft, Help::Opener::kWordMs + 10000));
            QCOMPARE(menu.statusText(), Messages::greeting);
            return;
        }
        const QString expected = page.isEmpty() ? Messages::helpMissing()
                                                : Messages::helpNotOpened(page.toLocalFile());
        QTRY_COMPARE(menu.statusText(), expected);
        QVERIFY(!menu.statusText().contains(QLatin1Char('\n')));
        QVERIFY(page.isEmpty() ? expected.contains(Help::page)
                               : expected.contains(QDir::toNativeSeparators(page.toLocalFile())));
    }

    // A handler's refusal that comes after the status has moved on leaves it be.
    void aRefusalAfterANewStatusIsNotShown()
    {
        const QStringList places = makePlaces({"bin"});
        Menu menu;
        XdgOpenRecorder system(XdgOpenRecorder::waitingForTheTest() + "; exit 3");
        menu.openHelp(places);
        QTRY_COMPARE(system.opened().size(), 1);
        menu.setStatusText(Messages::serialNumber("1234567"));
        system.letEnd();
        QVERIFY(QTest::qWaitFor(noProcessLeft, 10000)); // its refusal heard
        QCOMPARE(menu.statusText(), Messages::serialNumber("1234567"));
    }

    // Closing while xdg-open still runs stops it, and says nothing.
    void closingWithTheHandlerRunning()
    {
        const QStringList places = makePlaces({"bin"});
        XdgOpenRecorder system("exec sleep 30");
        QElapsedTimer closing;
        {
            Menu menu;
            menu.openHelp(places);
            QTRY_COMPARE(system.opened().size(), 1);
            closing.start();
        }
        QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    }

    // The presses of a held F1 that the system did not mark as repeats, or a
    // double click: one page in the browser, not one per press.
    void askedAgainAtOnceIsTheSameRequest()
    {
        const QStringList places = makePlaces({"bin"});
        Menu menu;
        XdgOpenRecorder system;
        for (int press = 0; press < 5; ++press)
            menu.openHelp(places);
        QTRY_COMPARE(system.opened().size(), 1);
        QTest::qWait(1100); // a new press, after the key was let go
        QCOMPARE(system.opened().size(), 1);
        menu.openHelp(places);
        QTRY_COMPARE(system.opened().size(), 2);
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
