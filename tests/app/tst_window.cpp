#include "diagnosticlines.h"
#include "layoutfixture.h"
#include "messages.h"
#include "simfixture.h"
#include "testsupport.h"
#include "urlrecorder.h"

#include <QAccessible>
#include <QQmlProperty>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The real layout resource, loaded offscreen.
class TestWindow : public OmbrixTest, LayoutFixture
{
    Q_OBJECT

    static QString accessibleName(QObject *object)
    {
        return QQmlProperty(object, QStringLiteral("Accessible.name"), qmlContext(object)).read().toString();
    }

    // The name a screen reader is given for an item (accessibility is on from
    // here to the end of the test).
    static QString screenReaderName(QQuickItem *item)
    {
        QAccessible::setActive(true);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }

    // Presses a control the way a person does: "click" with the mouse; "Space",
    // "Return" or "Enter" (the keypad's) once Tab from where the focus is has
    // reached it; "screen reader" by its accessible press action.
    inline static const QStringList waysOfPressing{"click", "Space", "Return", "Enter", "screen reader"};
    void press(const QString &how, QQuickItem *control)
    {
        static const QHash<QString, Qt::Key> keys{
            {"Space", Qt::Key_Space}, {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}};
        if (how == "click") {
            click(control);
        } else if (how == "screen reader") {
            QAccessible::setActive(true);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible && accessible->actionInterface());
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            QVERIFY2(keys.contains(how), qPrintable("no way of pressing called " + how));
            for (int tabs = 0; tabs < 8 && !control->hasActiveFocus(); ++tabs)
                QTest::keyClick(window.get(), Qt::Key_Tab);
            QVERIFY(control->hasActiveFocus());
            QTest::keyClick(window.get(), keys.value(how));
        }
    }

    void initCase() override
    {
        prepareLayout();
    }
    void initTest() override
    {
        openLayout();
    }

private slots:
    void cleanup()
    {
        QAccessible::setActive(false);
        closeLayout();
    }

    void titleIconAndGreeting()
    {
        QCOMPARE(window->title(), "Ombrix 1.1.1");
        QVERIFY(!window->icon().isNull());
        QCOMPARE(item("status")->property("text").toString(), Messages::greeting);
        QVERIFY(menu->portInUse().isEmpty());
    }

    void statusLabelFollowsStatusText()
    {
        menu->setStatusText(QStringLiteral("ett\ntvå\ntre"));
        QCOMPARE(item("status")->property("text").toString(), "ett\ntvå\ntre");
        menu->setLoadtext();
        QCOMPARE(item("status")->property("text").toString(), "Arbetar...");
    }

    void accessibleNamesBeginWithTheVisibleText()
    {
        for (const char *name : {"checkTime", "checkSerial", "QVA5", "QVA186", "choosePort", "help"}) {
            const QString shown = item(name)->property("text").toString();
            QVERIFY2(!shown.isEmpty() && accessibleName(item(name)).startsWith(shown), name);
        }
        QCOMPARE(accessibleName(item("status")), Messages::greeting);
        // What a screen reader is given, the key included.
        QCOMPARE(screenReaderName(item("help")), "Hjälp (F1)");
    }

    void tabGoesThroughTheActionsThenTheStatus()
    {
        QStringList order;
        for (int tabs = 0; tabs < 6; ++tabs) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            order << window->activeFocusItem()->objectName();
        }
        QCOMPARE(order, (QStringList{"checkTime", "checkSerial", "QVA5", "QVA186", "status", "choosePort"}));
    }

    void statusIsTextThatCanBeCopied()
    {
        menu->setStatusText(Messages::serialNumber("<b>1234567</b>"));
        QQuickItem *status = item("status");
        QCOMPARE(status->property("text").toString(), "Serienummer: <b>1234567</b>");
        QCOMPARE(status->property("readOnly").toBool(), true);
        QVERIFY(status->property("selectByMouse").toBool());
        // By keyboard: into the status area, select all, copy.
        status->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(status->property("selectedText").toString(), "Serienummer: <b>1234567</b>");
        QTest::keyClick(window.get(), Qt::Key_Backspace); // read only: nothing changes
        QCOMPARE(status->property("text").toString(), "Serienummer: <b>1234567</b>");
    }

    // Each button of the main view, pressed each way a person can: the view
    // says "Arbetar..." at once, then the outcome (here, that no lock was
    // found), which a screen reader is given as the status's name.
    void everyWayOfPressingReachesTheView_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("button");
        for (const QString &how : waysOfPressing)
            for (const char *button : {"checkTime", "checkSerial", "QVA5", "QVA186"})
                QTest::addRow("%s, %s", qPrintable(how), button) << how << QByteArray(button);
    }

    void everyWayOfPressingReachesTheView()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, button);
        QObject watching;
        QStringList shown;
        connect(menu, &Menu::statusTextChanged, &watching, [&] { shown << menu->statusText(); });
        press(how, item(button.constData()));
        QTRY_COMPARE(shown, (QStringList{Messages::working, Messages::lockNotFound()}));
        QCOMPARE(screenReaderName(item("status")), Messages::lockNotFound());
    }

    void thePortInUseIsShown()
    {
        QQuickItem *shown = item("portShown");
        QCOMPARE(shown->property("text").toString(), "Ingen port öppen");
        QCOMPARE(shown->property("textFormat").toInt(), int(Qt::PlainText));
        auto sim = startSimLock();
        menu->setManualPort(portOf(*sim));
        captureDiagnostics([&] {
            menu->checkSerial();
            QVERIFY(answersShown(*menu));
        });
        QCOMPARE(shown->property("text").toString(), "Port: " + portOf(*sim));

        // The cable is pulled in the middle of an exchange: the port is closed.
        locksim::Options hangUp;
        hangUp.hangUpOn = "SerNo?";
        sim->setOptions(hangUp);
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QCOMPARE(shown->property("text").toString(), "Ingen port öppen");
    }

    void disabledButtonIsDisabledForScreenReaders()
    {
        QAccessible::setActive(true);
        locksim::Options silent;
        silent.silent = true; // the setting waits its full time for the lock's time
        auto sim = startSimLock(silent);
        menu->setManualPort(portOf(*sim));
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(item("QVA5"));
        QVERIFY(button && button->actionInterface());
        QVERIFY(!button->state().disabled);

        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(menu->qva5Disabled());
        QVERIFY(button->state().disabled);
        for (int press = 0; press < 20; ++press)
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

        QTRY_VERIFY_WITH_TIMEOUT(!menu->qva5Disabled(), 15000);
        QVERIFY(!button->state().disabled);
        QCOMPARE(sim->commands().size(), 1u); // one Time?: the presses while disabled ran nothing
        QVERIFY(answersShown(*menu));
    }

    void cancelledPressRestoresTheStatus()
    {
        QQuickItem *control = item("checkSerial");
        const QPoint inside = control->mapToScene({control->width() / 2, control->height() / 2}).toPoint();
        const QPoint outside = item("status")->mapToScene({20, 20}).toPoint();
        QTest::mousePress(window.get(), Qt::LeftButton, {}, inside);
        QCOMPARE(menu->statusText(), Messages::working);
        QTest::mouseMove(window.get(), outside);
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, outside);
        QCOMPARE(menu->statusText(), Messages::greeting);
    }

    void markupInTheStatusIsText()
    {
        // A listener that an <img> in rich text would be fetched from.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);

        const QString markup = QStringLiteral("<h1>Tiden</h1><img src=\"http://127.0.0.1:%1/x.png\"><b>12</b>")
                                   .arg(ntohs(address.sin_port));
        menu->setStatusText(Messages::serialNumber(markup));
        QQuickItem *status = item("status");
        QCOMPARE(status->property("text").toString(), "Serienummer: " + markup);
        QTest::qWait(500);
        QVERIFY(::accept(listener, nullptr, nullptr) < 0); // nothing was fetched
        ::close(listener);
    }

    void closingWithNoActionEndsCleanly()
    {
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(!workerGone);
        closeLayout();
        QVERIFY(workerGone); // the lock thread has ended, and taken the worker with it
    }

    // The help page built beside the program (and beside this test) is handed
    // to the system's handler once per press, from wherever the focus is; the
    // status stays as it was.
    void helpOpensFromAnywhereInTheWindow_data()
    {
        QTest::addColumn<QByteArray>("focus"); // the control with the focus; "dialog": the port dialog
        QTest::addColumn<QString>("how");
        QTest::newRow("F1 at the start") << QByteArray() << "F1";
        QTest::newRow("F1 on a button") << QByteArray("QVA186") << "F1";
        QTest::newRow("F1 in the status area") << QByteArray("status") << "F1";
        QTest::newRow("F1 in the port dialog") << QByteArray("dialog") << "F1";
        QTest::newRow("a held F1") << QByteArray("checkTime") << "held F1";
        for (const QString &how : waysOfPressing)
            QTest::addRow("the control, %s", qPrintable(how)) << QByteArray() << how;
    }

    void helpOpensFromAnywhereInTheWindow()
    {
        QFETCH(QByteArray, focus);
        QFETCH(QString, how);
        UrlRecorder system;
        if (focus == "dialog") {
            QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
            QTRY_VERIFY(window->activeFocusItem()
                        && window->activeFocusItem()->objectName() == QLatin1String("portEntry"));
        } else if (!focus.isEmpty()) {
            item(focus.constData())->forceActiveFocus(Qt::TabFocusReason);
        }
        if (how == "F1") {
            QTest::keyClick(window.get(), Qt::Key_F1);
        } else if (how == "held F1") {
            QTest::keyPress(window.get(), Qt::Key_F1);
            for (int repeat = 0; repeat < 5; ++repeat) // the key's repeats, marked as such
                QTest::simulateEvent(window.get(), true, Qt::Key_F1, Qt::NoModifier, QString(), true);
            QTest::keyRelease(window.get(), Qt::Key_F1);
        } else {
            press(how, item("help"));
        }
        const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(Help::page);
        QVERIFY2(QFileInfo(built).isFile(), qPrintable(built));
        QTRY_COMPARE(system.opened, QList<QUrl>{QUrl::fromLocalFile(built)});
        QTest::qWait(100); // no second opening on its way
        QCOMPARE(system.opened.size(), 1);
        QCOMPARE(menu->statusText(), Messages::greeting);
    }

    void missingLayoutIsAnError()
    {
        QQmlEngine otherEngine;
        QString error;
        QVERIFY(!KlockApp::build(otherEngine, QDir::tempPath() + "/ombrix-no-such-dir", &error));
        QVERIFY(error.contains("ombrix.qml"));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
