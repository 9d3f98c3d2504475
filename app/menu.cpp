#include "menu.h"

#include "messages.h"
#include "openconnection.h"
#include "protocol.h"
#include "timefunctions.h"

#include <chrono>

namespace {
enum UpdateKind { StatusUpdate, Qva5Update, Qva186Update };
} // namespace

Menu::Menu(QQuickItem *parent)
    : QQuickItem(parent)
{
    setStatusText(Messages::greeting);
}

Menu::~Menu()
{
    finish();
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

void Menu::setStatusText(const QString &text)
{
    m_uiThread.postLatest(StatusUpdate, [this, text] {
        if (m_statusText == text)
            return;
        m_statusText = text;
        emit statusTextChanged();
    });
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

bool Menu::ensureConnection(const LockConnection::Exchange &exchange)
{
    return m_ser || openConnection(*this, exchange, m_portLister);
}

void Menu::runQuery(const std::function<std::optional<QString>(const LockConnection::Exchange &)> &exchange)
{
    m_queryRunning = true;
    Workers::runAndWait([&] {
        const auto held = m_ser.beginExchange();
        if (!ensureConnection(held))
            return;
        if (const std::optional<QString> status = exchange(held))
            setStatusText(*status);
    });
    m_uiThread.runPending(); // the query's status, now
    m_queryRunning = false;
    std::vector<std::function<void()>> asked;
    asked.swap(m_afterQuery);
    for (auto &action : asked)
        inTurn(std::move(action));
}

void Menu::checkTime()
{
    inTurn([this] {
        runQuery([this](const LockConnection::Exchange &exchange) {
            const Outcome<LockTime> outcome = readLockTime(m_ser, exchange);
            if (const auto *lost = std::get_if<ConnectionLost>(&outcome))
                return Messages::connectionLost(lost->reason);
            const LockTime &lockTime = std::get<LockTime>(outcome);
            // Asked time first, shown date first.
            return Messages::lockTime(lockTime.date, lockTime.time);
        });
    });
}

void Menu::checkSerial()
{
    inTurn([this] {
        runQuery([this](const LockConnection::Exchange &exchange) {
            const Outcome<std::optional<QString>> outcome = readSerialNumber(m_ser, exchange);
            if (const auto *lost = std::get_if<ConnectionLost>(&outcome))
                return Messages::connectionLost(lost->reason);
            const std::optional<QString> &serialnb = std::get<std::optional<QString>>(outcome);
            return serialnb ? Messages::serialNumber(*serialnb) : Messages::serialUnreadable();
        });
    });
}

void Menu::QVA5()
{
    inTurn([this] { m_workers.start([this] { QVA5_t(); }); });
}

void Menu::QVA186()
{
    inTurn([this] { m_workers.start([this] { QVA186_t(); }); });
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
            if (!ensureConnection(*exchange))
                return std::nullopt;
            continue; // opening took time: begin again at a new second
        }
        const Outcome<ClockSetting> outcome = runClockSetting(m_ser, *exchange, family);
        if (const auto *lost = std::get_if<ConnectionLost>(&outcome))
            return Messages::connectionLost(lost->reason);
        const ClockSetting &setting = std::get<ClockSetting>(outcome);
        if (!setting.accepted)
            return Messages::wrongTime;
        return Messages::clockSet(setting.reportedTime, zoneOffset());
    }
}

void Menu::setDisabled(Family family, bool disabled)
{
    const bool utc = family == Family::Utc;
    m_uiThread.postLatest(utc ? Qva5Update : Qva186Update, [this, utc, disabled] {
        bool &state = utc ? m_qva5Disabled : m_qva186Disabled;
        if (state == disabled)
            return;
        state = disabled;
        emit(utc ? qva5DisabledChanged() : qva186DisabledChanged());
    });
}

QVariantList Menu::portChoices() const
{
    const QList<ListedPort> ports = m_portLister();
    const std::optional<ListedPort> chosen = findLockPort(ports);
    QVariantList choices;
    for (const ListedPort &port : ports) {
        choices.append(QVariantMap{
            {QStringLiteral("name"), port.port_no},
            {QStringLiteral("label"),
             port.description.isEmpty()
                 ? visibleText(port.port_no)
                 : visibleText(port.port_no) + QStringLiteral(" — ") + visibleText(port.description)},
            {QStringLiteral("chosen"), chosen && chosen->port_no == port.port_no},
        });
    }
    return choices;
}

void Menu::giveVisibleFocus(QQuickItem *item) const
{
    if (item)
        item->forceActiveFocus(Qt::TabFocusReason);
}

QString Menu::portInUse() const
{
    return m_ser ? m_ser.portName() : QString();
}
