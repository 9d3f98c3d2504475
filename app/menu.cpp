#include "menu.h"

#include "messages.h"
#include "openconnection.h"
#include "protocol.h"
#include "timefunctions.h"

#include <QKeyEvent>
#include <QQuickWindow>
#include <QThread>

namespace {

// The clock-setting exchange, run while holding the line. Returns the status to show.
QString setLockClock(LockConnection &ser, bool utc)
{
    const auto lost = [&] { return Messages::connectionLost(ser.lostReason()); };
    if (!ser.send(utc ? QStringLiteral("LightSaveFunc=0") : QStringLiteral("LightSaveFunc=1")))
        return lost();
    // The lock keeps whole seconds: sending just as a second begins leaves it
    // milliseconds, not up to a second, behind the computer.
    waitForNextSecond();
    if (!ser.send(QStringLiteral("Time=") + getFormattedTime(utc)))
        return lost();
    if (!ser.readReply()) // the lock's word on the two settings; nothing in it we need
        return lost();
    const auto reply = ser.query(QStringLiteral("Time?"));
    if (!reply)
        return lost();
    const QString reported = replyValue(*reply);
    if (!withinTimeSlack(reported, utc))
        return Messages::wrongTime;
    return Messages::clockSet(reported, zoneOffset());
}

} // namespace

Menu::Menu(QQuickItem *parent)
    : QQuickItem(parent)
{
    setStatusText(Messages::greeting);
    // The keyboard is taken once the view is placed in its window (itemChange).
}

Menu::~Menu()
{
    // A worker still running finishes its exchange before the view, and with it
    // the connection, goes away.
    waitForWorkers();
    if (m_keyboard)
        m_keyboard->removeEventFilter(this);
}

QString Menu::manualPort() const
{
    std::lock_guard lock(m_manualPortMutex);
    return m_manualPort;
}

void Menu::setManualPort(const QString &port)
{
    {
        std::lock_guard lock(m_manualPortMutex);
        if (m_manualPort == port)
            return;
        m_manualPort = port;
    }
    emit manualPortChanged();
}

QList<ListedPort> Menu::listPorts() const
{
    return m_portLister ? m_portLister() : systemPorts();
}

void Menu::onUiThread(std::function<void()> task)
{
    if (QThread::currentThread() == thread())
        return task();
    {
        std::lock_guard lock(m_uiTasksMutex);
        m_uiTasks.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(this, "runUiTasks", Qt::QueuedConnection);
}

void Menu::runUiTasks()
{
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_uiTasksMutex);
        tasks.swap(m_uiTasks);
    }
    for (const auto &task : tasks)
        task();
}

void Menu::setStatusText(const QString &text)
{
    const quint64 ticket = ++m_nextTicket;
    onUiThread([this, ticket, text] { applyStatus(ticket, text); });
}

void Menu::applyStatus(quint64 ticket, const QString &text)
{
    if (ticket < m_shownTicket)
        return;
    m_shownTicket = ticket;
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void Menu::setLoadtext()
{
    setStatusText(Messages::working);
}

void Menu::checkTime()
{
    const auto line = m_ser.hold();
    if (!m_ser && !openConnection(*this))
        return;
    const auto time = m_ser.query(QStringLiteral("Time?"));
    const auto date = time ? m_ser.query(QStringLiteral("Date?")) : std::nullopt;
    if (!date)
        return setStatusText(Messages::connectionLost(m_ser.lostReason()));
    // Asked time first, shown date first.
    setStatusText(Messages::lockTime(replyValue(*date), replyValue(*time)));
}

void Menu::checkSerial()
{
    const auto line = m_ser.hold();
    if (!m_ser && !openConnection(*this))
        return;
    const auto reply = m_ser.query(QStringLiteral("SerNo?"));
    if (!reply)
        return setStatusText(Messages::connectionLost(m_ser.lostReason()));
    const std::optional<QString> serialnb = serialNumberIn(replyText(*reply));
    setStatusText(serialnb ? Messages::serialNumber(*serialnb) : Messages::serialUnreadable());
}

void Menu::QVA5()
{
    startWorker(Family::First);
}

void Menu::QVA186()
{
    startWorker(Family::Second);
}

void Menu::startWorker(Family family)
{
    Worker &worker = m_workers.emplace_back();
    worker.thread = std::thread([this, family, &worker] {
        family == Family::First ? QVA5_t() : QVA186_t();
        worker.done = true;
        QMetaObject::invokeMethod(this, "reapWorkers", Qt::QueuedConnection);
    });
}

void Menu::reapWorkers()
{
    m_workers.remove_if([](Worker &worker) {
        if (!worker.done)
            return false;
        worker.thread.join();
        return true;
    });
}

void Menu::waitForWorkers()
{
    for (Worker &worker : m_workers)
        worker.thread.join();
    m_workers.clear();
}

void Menu::QVA5_t()
{
    setClock(Family::First);
}

void Menu::QVA186_t()
{
    setClock(Family::Second);
}

void Menu::setClock(Family family)
{
    setDisabled(family, true);
    {
        const auto line = m_ser.hold();
        if (m_ser || openConnection(*this))
            setStatusText(setLockClock(m_ser, family == Family::First));
    }
    setDisabled(family, false);
}

void Menu::setDisabled(Family family, bool disabled)
{
    onUiThread([=, this] {
        bool &state = family == Family::First ? m_qva5Disabled : m_qva186Disabled;
        if (state == disabled)
            return;
        state = disabled;
        if (family == Family::First)
            emit qva5DisabledChanged();
        else
            emit qva186DisabledChanged();
    });
}

void Menu::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change != ItemSceneChange)
        return;
    if (data.window && !m_keyboardRequested) {
        // Taken once: should the window withdraw it, the shortcut stays off.
        m_keyboardRequested = true;
        m_keyboard = data.window;
        m_keyboard->installEventFilter(this);
        connect(m_keyboard, &QObject::destroyed, this, &Menu::_keyboard_closed);
    } else if (!data.window && m_keyboard) {
        _keyboard_closed();
    }
}

bool Menu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_keyboard && event->type() == QEvent::KeyPress)
        return _on_keyboard_down(static_cast<QKeyEvent *>(event));
    return QQuickItem::eventFilter(watched, event);
}

bool Menu::_on_keyboard_down(QKeyEvent *event)
{
    // Under X11 a key press that nothing accepts can reach the window twice (seen
    // with the first Ctrl+P after start): the same physical press has the same
    // time and scan code, and must not open two dialogs. Synthetic presses carry
    // no scan code and are always new.
    const bool repeated = event->nativeScanCode() != 0
        && event->nativeScanCode() == m_lastKeyScanCode && event->timestamp() == m_lastKeyTime;
    m_lastKeyScanCode = event->nativeScanCode();
    m_lastKeyTime = event->timestamp();
    if (!repeated && event->key() == Qt::Key_P && event->modifiers() == Qt::ControlModifier)
        openPortDialog();
    return false; // the key goes on to whoever has focus
}

void Menu::_keyboard_closed()
{
    if (m_keyboard)
        m_keyboard->removeEventFilter(this);
    m_keyboard = nullptr;
}

void Menu::openPortDialog()
{
    if (!m_portSelectPop || !window())
        return;
    QObject *pop = m_portSelectPop->createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(window()->contentItem())}},
        m_portSelectPop->creationContext());
    if (!pop)
        return;
    pop->setParent(this);
    // A dismissed dialog is gone for good; the next Ctrl+P makes a new one.
    connect(pop, SIGNAL(closed()), pop, SLOT(deleteLater()));
    m_popup = pop;
    emit popupChanged();
    // Opened once the key that asked for it has reached whoever had focus: the
    // dialog takes focus as it opens, and the shortcut consumes no key.
    QMetaObject::invokeMethod(pop, "open", Qt::QueuedConnection);
}
