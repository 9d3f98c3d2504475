#include "menu.h"

#include "handover.h"
#include "messages.h"
#include "openconnection.h"
#include "protocol.h"
#include "timefunctions.h"


Menu::Menu(QQuickItem *parent)
    : QQuickItem(parent)
    , m_worker(new LockWorker)
{
    setStatusText(Messages::greeting);
    m_lockThread.setObjectName(QStringLiteral("lock"));
    m_worker->moveToThread(&m_lockThread);
    connect(&m_lockThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &Menu::request, m_worker, &LockWorker::run);
    connect(m_worker, &LockWorker::finished, this, &Menu::answered);
    connect(m_worker, &LockWorker::portInUseChanged, this, &Menu::setPortInUse);
    m_lockThread.start();
}

Menu::~Menu()
{
    finish();
}

void Menu::finish()
{
    if (!m_lockThread.isRunning())
        return;
    // The worker's loop stops after what it is doing now: what was asked and
    // has not begun is dropped, and a clock setting waiting for its second
    // never sends. The worker, and with it the port, goes as the thread ends.
    m_lockThread.requestInterruption();
    m_lockThread.quit();
    m_lockThread.wait();
}

void Menu::setLineFaults(const LockConnection::Faults &faults)
{
    // Queued like any request, so it is in place before the next one runs.
    handOverSent(m_worker);
    QMetaObject::invokeMethod(m_worker, "setFaults", Qt::QueuedConnection,
                              Q_ARG(LockConnection::Faults, faults));
}

void Menu::setStatusText(const QString &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void Menu::setManualPort(const QString &port)
{
    if (m_manualPort == port)
        return;
    m_manualPort = port;
    emit manualPortChanged();
}

void Menu::OKbtn(const QString &comport)
{
    QString name = comport;
    name.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029;
    });
    setManualPort(name);
}

void Menu::setPortInUse(const QString &port)
{
    // Only ever shown: a name typed by hand is made fit to show as the status's text is.
    const QString shown = visibleText(port);
    if (m_portInUse == shown)
        return;
    m_portInUse = shown;
    emit portInUseChanged();
}

void Menu::setLoadtext()
{
    m_statusBeforeLoadtext = m_statusText;
    setStatusText(Messages::working);
}

void Menu::cancelLoadtext()
{
    if (m_statusBeforeLoadtext && m_statusText == Messages::working)
        setStatusText(*m_statusBeforeLoadtext);
    m_statusBeforeLoadtext.reset();
}

void Menu::checkTime()
{
    ask(LockRequest::Kind::CheckTime);
}

void Menu::checkSerial()
{
    ask(LockRequest::Kind::CheckSerial);
}

void Menu::QVA5()
{
    ask(LockRequest::Kind::SetClock, Family::Utc);
}

void Menu::QVA186()
{
    ask(LockRequest::Kind::SetClock, Family::Local);
}

void Menu::ask(LockRequest::Kind kind, Family family)
{
    if (kind == LockRequest::Kind::SetClock)
        setBusy(family, +1);
    setUnanswered(m_unanswered + 1);
    // The port is taken as it stands now: one entered later is for later requests.
    handOverSent(m_worker);
    emit request(LockRequest{kind, family, m_manualPort, m_portLister});
}

void Menu::answered(const LockRequest &request, const LockAnswer &answer)
{
    handOverReceived(m_worker);
    setUnanswered(m_unanswered - request.presses);
    struct InWords {
        QString operator()(const LockTime &lockTime) const
        {
            // Asked time first, shown date first.
            return Messages::lockTime(lockTime.date, lockTime.time);
        }
        QString operator()(const SerialNumber &serial) const
        {
            return serial.number ? Messages::serialNumber(*serial.number) : Messages::serialUnreadable();
        }
        QString operator()(const ClockSetting &setting) const
        {
            return setting.accepted ? Messages::clockSet(setting.reportedTime, zoneOffset())
                                    : Messages::wrongTime;
        }
        QString operator()(const LockFailure &failure) const { return Messages::failure(failure); }
    };
    setStatusText(std::visit(InWords{}, answer));
    if (request.kind == LockRequest::Kind::SetClock)
        setBusy(request.family, -1);
}

void Menu::setUnanswered(int count)
{
    const bool was = busy();
    m_unanswered = count;
    if (busy() != was)
        emit busyChanged();
}

void Menu::setBusy(Family family, int delta)
{
    const bool utc = family == Family::Utc;
    int &count = m_busy[utc ? 0 : 1];
    const bool was = count > 0;
    count += delta;
    if ((count > 0) != was)
        emit(utc ? qva5DisabledChanged() : qva186DisabledChanged());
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
