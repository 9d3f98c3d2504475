#pragma once
// The real layout resource, loaded and shown offscreen.

#include "answers.h"
#include "klockapp.h"
#include "menu.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

class LayoutFixture
{
protected:
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    Menu *menu = nullptr;

    static void prepareLayout()
    {
        KlockApp::prepare();
        KlockApp::registerTypes();
    }

    // Loads the layout from the source tree; discovery finds no port unless the
    // test says otherwise.
    void openLayout()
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

    void closeLayout()
    {
        window.reset();
        engine.reset();
    }

    QQuickItem *item(const char *name) const
    {
        auto *found = window->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qFatal("the layout has no %s", name);
        return found;
    }

    void click(QQuickItem *control) const
    {
        const QPointF centre(control->width() / 2, control->height() / 2);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, control->mapToScene(centre).toPoint());
    }
};
