#include "layoutfixture.h"
#include "messages.h"
#include "testsupport.h"

#include <QAccessible>
#include <QQmlProperty>
#include <QtTest>

// The real layout resource, loaded offscreen.
class TestWindow : public QObject, LayoutFixture
{
    Q_OBJECT

    static QString accessibleName(QObject *object)
    {
        return QQmlProperty(object, QStringLiteral("Accessible.name"), qmlContext(object)).read().toString();
    }

private slots:
    void initTestCase()
    {
        failOnAnyWarning();
        prepareLayout();
    }
    void init()
    {
        failOnAnyWarning();
        openLayout();
    }
    void cleanup() { closeLayout(); }

    void titleIconAndGreeting()
    {
        QCOMPARE(window->title(), "Ombrix 1.1.1");
        QVERIFY(!window->icon().isNull());
        QCOMPARE(item("status")->property("text").toString(), Messages::greeting);
        QVERIFY(!menu->ser());
    }

    void statusLabelFollowsStatusText()
    {
        menu->setStatusText(QStringLiteral("ett\ntvå\ntre"));
        QCOMPARE(item("status")->property("text").toString(), "ett\ntvå\ntre");
        menu->setLoadtext();
        QCOMPARE(item("status")->property("text").toString(), "Arbetar...");
    }

    void everyControlIsNamedForScreenReaders()
    {
        for (const char *name : {"checkTime", "checkSerial", "QVA5", "QVA186", "status"}) {
            QVERIFY2(!accessibleName(item(name)).isEmpty(), name);
        }
        QVERIFY(accessibleName(item("QVA5")).contains("QVA530"));
        QVERIFY(accessibleName(item("QVA5")).contains("QVA540"));
        QVERIFY(accessibleName(item("QVA186")).contains("QVA186"));
    }

    void queryButtonsReachTheView_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("time, mouse") << QByteArray("checkTime") << false;
        QTest::newRow("serial, mouse") << QByteArray("checkSerial") << false;
        QTest::newRow("time, keyboard") << QByteArray("checkTime") << true;
        QTest::newRow("serial, keyboard") << QByteArray("checkSerial") << true;
    }

    void queryButtonsReachTheView()
    {
        QFETCH(QByteArray, button);
        QFETCH(bool, byKeyboard);
        QQuickItem *control = item(button.constData());
        QSignalSpy statuses(menu, &Menu::statusTextChanged);
        if (byKeyboard) {
            // Tab from the start reaches every button in turn, Space presses it.
            for (int tabs = 0; tabs < 8 && !control->hasActiveFocus(); ++tabs)
                QTest::keyClick(window.get(), Qt::Key_Tab);
            QVERIFY(control->hasActiveFocus());
            QTest::keyClick(window.get(), Qt::Key_Space);
        } else {
            click(control);
        }
        // "Arbetar..." on press, then the outcome: here, that no lock was found.
        QCOMPARE(statuses.size(), 2);
        QCOMPARE(menu->statusText(), Messages::lockNotFound());
    }

    void screenReaderPressAction()
    {
        QAccessible::setActive(true);
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(item("checkSerial"));
        QVERIFY(button && button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(menu->statusText(), Messages::lockNotFound());
        QAccessibleInterface *status = QAccessible::queryAccessibleInterface(item("status"));
        QVERIFY(status);
        QCOMPARE(status->text(QAccessible::Name), Messages::lockNotFound());
        QAccessible::setActive(false);
    }

    void closingWithNoActionEndsCleanly()
    {
        window->close();
        closeLayout();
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
