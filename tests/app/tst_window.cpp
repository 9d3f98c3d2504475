#include "klockapp.h"
#include "menu.h"
#include "messages.h"
#include "testsupport.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

// The real layout resource, loaded offscreen.
class TestWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    Menu *menu = nullptr;

    static QString accessibleName(QObject *object)
    {
        return QQmlProperty(object, QStringLiteral("Accessible.name"), qmlContext(object)).read().toString();
    }

    QQuickItem *item(const char *name) const
    {
        auto *found = window->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qFatal("the layout has no %s", name);
        return found;
    }

private slots:
    void initTestCase()
    {
        failOnAnyWarning();
        KlockApp::prepare();
        KlockApp::registerTypes();
    }

    void init()
    {
        engine = std::make_unique<QQmlEngine>();
        QString error;
        window.reset(KlockApp::build(*engine, QStringLiteral(OMBRIX_RESOURCES), &error));
        QVERIFY2(window, qPrintable(error));
        menu = window->findChild<Menu *>();
        QVERIFY(menu);
        menu->setPortLister([] { return QList<ListedPort>{}; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        window.reset();
        engine.reset();
    }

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
            QTest::mouseClick(window.get(), Qt::LeftButton, {},
                              control->mapToScene(QPointF(control->width() / 2, control->height() / 2))
                                  .toPoint());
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
        window.reset();
        engine.reset();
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
