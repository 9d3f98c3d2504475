/*
 * Builds the layout into a window and joins its Menu to a new lock worker, so that a test can find
 * items by name and click them. prepareLayout() comes before openLayout(), which leaves the
 * engine, window and menu for item() and click() to use; closeLayout() takes them down.
 */
#pragma once
// The real layout resource, loaded and shown offscreen.

#include "lockworker.h"
#include "answers.h"
#include "klockapp.h"
#include "menu.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <memory>

class LayoutFixture
{
protected:
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    Menu *menu = nullptr;
    std::atomic_bool workerGone = false; // the view's lock worker has been deleted

    static void prepareLayout()
    {
        KlockApp::prepare();
        KlockApp::registerTypes();
    }

    // Loads the layout from the source tree; the ports listed are none unless
    // the test says otherwise.
    void openLayout(PortLister listPorts = [] { return QList<ListedPort>{}; })
    {
        // Close an open layout first: this assignment would destroy the old engine under a window
        // still using it.
        engine = std::make_unique<QQmlEngine>();
        QString error;
        window.reset(KlockApp::build(*engine, QStringLiteral(OMBRIX_RESOURCES), &error));
        QVERIFY2(window, qPrintable(error));
        menu = window->findChild<Menu *>();
        QVERIFY(menu);
        auto *worker = new LockWorker(systemNow, std::move(listPorts));
        workerGone = false;
        // With no receiver object the lambda runs in whatever thread deletes the worker, hence the
        // atomic flag.
        QObject::connect(worker, &QObject::destroyed, [this] { workerGone = true; });
        menu->useLock(std::make_unique<LockThread>(worker));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void closeLayout()
    {
        // The window goes first, since its items depend on the engine.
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
