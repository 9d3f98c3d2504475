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
    // handed to the system, else one line that says why not.
    void whatTheWindowSays_data()
    {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<bool>("handler"); // something on the system opens pages
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("found and opened") << QStringList{"bin/", "doc"} << true << true;
        QTest::newRow("not found") << QStringList{"bin/", "-doc"} << true << false;
        QTest::newRow("found, nothing to open it with") << QStringList{"bin"} << false << false;
    }

    void whatTheWindowSays()
    {
        QFETCH(QStringList, places);
        QFETCH(bool, handler);
        QFETCH(bool, handedOver);
        const QStringList made = makePlaces(places);
        const QUrl page = Help::find(made);
        Menu menu;
        std::unique_ptr<UrlRecorder> recorder(handler ? new UrlRecorder : nullptr);
        if (!handler) // the platform the tests run on opens nothing, and says so
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("openDocument"));

        menu.openHelp(made);

        if (handedOver) {
            QCOMPARE(recorder->opened, QList<QUrl>{page});
            QCOMPARE(menu.statusText(), Messages::greeting);
            return;
        }
        if (recorder)
            QVERIFY(recorder->opened.isEmpty());
        const QString expected = page.isEmpty() ? Messages::helpMissing()
                                                : Messages::helpNotOpened(page.toLocalFile());
        QCOMPARE(menu.statusText(), expected);
        QVERIFY(!menu.statusText().contains(QLatin1Char('\n')));
        QVERIFY(page.isEmpty() ? expected.contains(Help::page)
                               : expected.contains(QDir::toNativeSeparators(page.toLocalFile())));
    }

    // The presses of a held F1 that the system did not mark as repeats, or a
    // double click: one page in the browser, not one per press.
    void askedAgainAtOnceIsTheSameRequest()
    {
        const QStringList places = makePlaces({"bin"});
        Menu menu;
        UrlRecorder system;
        for (int press = 0; press < 5; ++press)
            menu.openHelp(places);
        QCOMPARE(system.opened.size(), 1);
        QTest::qWait(1100); // a new press, after the key was let go
        menu.openHelp(places);
        QCOMPARE(system.opened.size(), 2);
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
