#include "accessiblebuttons.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>

namespace {

class AccessibleButton : public QAccessibleQuickItem
{
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }

    QStringList actionNames() const override
    {
        if (!item()->isEnabled())
            return {};
        QStringList names = QAccessibleQuickItem::actionNames();
        if (!names.contains(pressAction()))
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (!item()->isEnabled())
            return;
        if (actionName != pressAction())
            return QAccessibleQuickItem::doAction(actionName);
        // What a click gives, in its order: the layout's handlers see a screen
        // reader's press as they see the mouse's and the Space key's.
        for (const char *signal : {"pressed", "released", "clicked"})
            QMetaObject::invokeMethod(item(), signal);
    }
};

QAccessibleInterface *buttonFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !item->inherits("QQuickAbstractButton"))
        return nullptr;
    // Asked once per button; from then on, tell listeners when it changes.
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
    return new AccessibleButton(item);
}

} // namespace

void installAccessibleButtons()
{
    QAccessible::installFactory(buttonFactory);
}
