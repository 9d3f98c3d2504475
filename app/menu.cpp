/*
 * Keeps the status, the port names and the busy state that the window shows, and passes button
 * presses to the lock thread. A press goes through ask(), which counts it and sends it with the
 * manual port; the reply reaches answered(), which lowers the counts and writes the status. Two
 * counts drive the properties: m_unanswered covers every request, m_busy only clock settings, by
 * family. The lock thread is made on first use unless useLock() supplied one.
 */
#include "menu.h"

#include "discovery.h"
#include "help.h"
#include "messages.h"
#include "visibletext.h"

#include <QCoreApplication>

Menu::Menu(QQuickItem *parent)
    : QQuickItem(parent)
{
    setStatusText(Messages::greeting);
    connect(&m_helpOpener, &Help::Opener::failed, this, [this](const QUrl &page) {
        if (m_statusText == m_statusAtHelp)
            setStatusText(Messages::helpNotOpened(page.toLocalFile()));
    });
}

Menu::~Menu()
{
    finish();
}

void Menu::finish()
{
    // With nothing ever asked there may be no thread, and none is made just to be finished.
    if (m_lock)
        m_lock->finish();
}

void Menu::useLock(std::unique_ptr<LockThread> lock)
{
    // The counts fall only as answers arrive, so replacing a lock that still owes some would leave
    // the view busy.
    Q_ASSERT(!busy());
    m_lock = std::move(lock); // one made before, idle: its thread ends at once
    connect(m_lock.get(), &LockThread::answered, this, &Menu::answered);
    connect(m_lock.get(), &LockThread::portInUseChanged, this, &Menu::setPortInUse);
}

LockThread &Menu::lock()
{
    if (!m_lock)
        useLock(std::make_unique<LockThread>());
    return *m_lock;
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
    // U+2028 and U+2029 separate lines but are not in the control category, so they are tested by
    // value.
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
    // If an earlier request is still working, the saved text is itself the working text, so a
    // cancelled second press leaves it showing.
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
    // Counted before the request is handed over, so its answer always finds it counted.
    setUnanswered(m_unanswered + 1);
    // The port is taken as it stands now: one entered later is for later requests.
    lock().ask(LockRequest{kind, family, m_manualPort});
}

void Menu::answered(const LockRequest &request, const LockAnswer &answer)
{
    // One answer may settle several presses: with three unanswered and presses at 2, one remains
    // and the view stays busy.
    setUnanswered(m_unanswered - request.presses);
    setStatusText(Messages::answer(answer));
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

bool Menu::settingUnanswered(Family family) const
{
    const auto count = m_busy.find(family);
    return count != m_busy.end() && count->second > 0;
}

void Menu::setBusy(Family family, int delta)
{
    const bool was = settingUnanswered(family);
    // A family not yet in the map starts at 0. Going from 0 to 1 or back signals a change; 1 to 2
    // does not.
    m_busy[family] += delta;
    if (settingUnanswered(family) == was)
        return;
    if (family == Family::Utc)
        emit qva5DisabledChanged();
    else
        emit qva186DisabledChanged();
}

QVariantList Menu::portChoices()
{
    const QList<ListedPort> ports = lock().portLister()();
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

void Menu::openHelp()
{
    openHelp(Help::places(QCoreApplication::applicationDirPath()));
}

void Menu::openHelp(const QStringList &places)
{
    constexpr qint64 kSameRequestMs = 1000;
    // Read before the timer restarts. Ignored requests restart it too: asked at 0, 600 and 1200
    // ms, only the first opens the page, since the third comes 600 ms after the second.
    const bool again = m_helpAsked.isValid() && m_helpAsked.elapsed() < kSameRequestMs;
    m_helpAsked.start();
    if (again)
        return;
    const QUrl page = Help::find(places);
    // Saved before open(), so a failure reported later can tell whether the status has changed.
    m_statusAtHelp = m_statusText;
    if (page.isEmpty())
        setStatusText(Messages::helpMissing());
    else if (!m_helpOpener.open(page))
        setStatusText(Messages::helpNotOpened(page.toLocalFile()));
}
