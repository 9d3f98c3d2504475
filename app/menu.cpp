#include "menu.h"

#include "messages.h"
#include "openconnection.h"
#include "timefunctions.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QThread>

#include <chrono>

Menu::Menu(QQuickItem *parent)
    : QQuickItem(parent)
{
    setStatusText(Messages::greeting);
    // The keyboard is taken once the view is placed in its window (itemChange).
}

Menu::~Menu()
{
    finish();
    if (m_keyboard)
        m_keyboard->removeEventFilter(this);
}

void Menu::finish()
{
    // A worker still running finishes its exchange before the connection closes.
    waitForWorkers();
    const auto exchange = m_ser.beginExchange();
    m_ser.close(exchange);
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
    inTurn([this] {
        m_statusBeforeLoadtext = m_statusText;
        setStatusText(Messages::working);
    });
}

void Menu::cancelLoadtext()
{
    inTurn([this] {
        if (m_statusBeforeLoadtext && m_statusText == Messages::working)
            setStatusText(*m_statusBeforeLoadtext);
        m_statusBeforeLoadtext.reset();
    });
}

void Menu::inTurn(std::function<void()> action)
{
    if (m_queryRunning)
        return m_afterQuery.push_back(std::move(action));
    action();
}

void Menu::runQuery(const std::function<void()> &body)
{
    m_queryRunning = true;
    std::atomic_bool done = false;
    std::thread query([&] {
        body();
        done = true;
        QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection); // wakes the loop below
    });
    // The window keeps painting and answering the window system; the person's
    // input waits in the queue until the query has ended.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    query.join();
    runUiTasks(); // the query's status, now
    m_queryRunning = false;
    std::vector<std::function<void()>> asked;
    asked.swap(m_afterQuery);
    for (auto &action : asked)
        inTurn(std::move(action));
}

void Menu::checkTime()
{
    inTurn([this] {
        runQuery([this] {
            const auto exchange = m_ser.beginExchange();
            if (!m_ser && !openConnection(*this, exchange))
                return;
            const auto result = readLockTime(m_ser, exchange);
            if (const auto *lost = std::get_if<ConnectionLost>(&result))
                return setStatusText(Messages::connectionLost(lost->reason));
            const LockTime &lockTime = std::get<LockTime>(result);
            // Asked time first, shown date first.
            setStatusText(Messages::lockTime(lockTime.date, lockTime.time));
        });
    });
}

void Menu::checkSerial()
{
    inTurn([this] {
        runQuery([this] {
            const auto exchange = m_ser.beginExchange();
            if (!m_ser && !openConnection(*this, exchange))
                return;
            const auto result = readSerialNumber(m_ser, exchange);
            if (const auto *lost = std::get_if<ConnectionLost>(&result))
                return setStatusText(Messages::connectionLost(lost->reason));
            const std::optional<QString> &serialnb = std::get<std::optional<QString>>(result);
            setStatusText(serialnb ? Messages::serialNumber(*serialnb) : Messages::serialUnreadable());
        });
    });
}

void Menu::QVA5()
{
    inTurn([this] { startWorker(Family::Utc); });
}

void Menu::QVA186()
{
    inTurn([this] { startWorker(Family::Local); });
}

void Menu::startWorker(Family family)
{
    Worker &worker = m_workers.emplace_back();
    worker.thread = std::thread([this, family, &worker] {
        family == Family::Utc ? QVA5_t() : QVA186_t();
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
    runClockSettingFor(Family::Utc);
}

void Menu::QVA186_t()
{
    runClockSettingFor(Family::Local);
}

void Menu::runClockSettingFor(Family family)
{
    setDisabled(family, true);
    if (const std::optional<QString> status = clockSettingStatus(family))
        setStatusText(*status);
    setDisabled(family, false);
}

// The status a clock setting ends with; nullopt when no connection opened (the
// status already says why).
std::optional<QString> Menu::clockSettingStatus(Family family)
{
    for (;;) {
        // The lock keeps whole seconds: sending just as a second begins leaves it
        // milliseconds, not up to a second, behind the computer. The line is taken
        // only then, so waiting holds up nobody; if it is busy, the next second will do.
        waitForNextSecond();
        std::optional<LockConnection::Exchange> exchange = m_ser.tryBeginExchange();
        if (!exchange) {
            steadySleep(std::chrono::milliseconds(2)); // into the second, not round it again
            continue;
        }
        if (!m_ser) {
            if (!openConnection(*this, *exchange))
                return std::nullopt;
            continue; // opening took time: begin again at a new second
        }
        const auto result = runClockSetting(m_ser, *exchange, family);
        if (const auto *lost = std::get_if<ConnectionLost>(&result))
            return Messages::connectionLost(lost->reason);
        const ClockSetting &setting = std::get<ClockSetting>(result);
        if (!setting.accepted)
            return Messages::wrongTime;
        return Messages::clockSet(setting.reportedTime, zoneOffset());
    }
}

void Menu::setDisabled(Family family, bool disabled)
{
    onUiThread([=, this] {
        bool &state = family == Family::Utc ? m_qva5Disabled : m_qva186Disabled;
        if (state == disabled)
            return;
        state = disabled;
        if (family == Family::Utc)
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
    // A key held down repeats; that is still the one press.
    const bool repeated = event->isAutoRepeat()
        || (event->nativeScanCode() != 0 && event->nativeScanCode() == m_lastKeyScanCode
            && event->timestamp() == m_lastKeyTime);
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
