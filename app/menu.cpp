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
    for (QThread *worker : std::as_const(m_workers)) {
        worker->wait();
        delete worker;
    }
    if (m_keyboard)
        m_keyboard->removeEventFilter(this);
}

QString Menu::manualPort() const
{
    QMutexLocker lock(&m_manualPortMutex);
    return m_manualPort;
}

void Menu::setManualPort(const QString &port)
{
    {
        QMutexLocker lock(&m_manualPortMutex);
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

void Menu::setStatusText(const QString &text)
{
    const quint64 ticket = ++m_nextTicket;
    if (QThread::currentThread() == thread())
        applyStatus(ticket, text);
    else
        QMetaObject::invokeMethod(this, [this, ticket, text] { applyStatus(ticket, text); },
                                  Qt::QueuedConnection);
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
    QThread *worker = QThread::create([this, family] {
        family == Family::First ? QVA5_t() : QVA186_t();
    });
    worker->setObjectName(family == Family::First ? QStringLiteral("QVA5") : QStringLiteral("QVA186"));
    m_workers.append(worker);
    connect(worker, &QThread::finished, this, [this, worker] {
        m_workers.removeOne(worker);
        worker->wait(); // finished is emitted just before the thread really ends
        delete worker;
    });
    worker->start();
}

void Menu::waitForWorkers()
{
    for (QThread *worker : std::as_const(m_workers))
        worker->wait();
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
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [=, this] { setDisabled(family, disabled); },
                                  Qt::QueuedConnection);
        return;
    }
    bool &state = family == Family::First ? m_qva5Disabled : m_qva186Disabled;
    if (state == disabled)
        return;
    state = disabled;
    if (family == Family::First)
        emit qva5DisabledChanged();
    else
        emit qva186DisabledChanged();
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
    if (event->key() == Qt::Key_P && event->modifiers() == Qt::ControlModifier)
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
