#include "lockworker.h"

#include "exchanges.h"
#include "openconnection.h"

#include <QThread>
#include <QTimer>

LockWorker::LockWorker(Clock clock, PortLister listPorts, const LockConnection::Faults &faults, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_listPorts(std::move(listPorts))
{
    qRegisterMetaType<LockRequest>();
    qRegisterMetaType<LockAnswer>();
    m_ser.setFaults(faults);
}

LockWorker::~LockWorker()
{
    m_ser.close();
}

namespace {
bool sameQuery(const LockRequest &a, const LockRequest &b)
{
    return a.kind == b.kind && a.kind != LockRequest::Kind::SetClock && a.manualPort == b.manualPort;
}
} // namespace

void LockWorker::run(const LockRequest &request)
{
    // Only the request waiting last may take the press in: one further ahead
    // would carry it over the requests asked between them.
    if (!m_waiting.empty() && sameQuery(m_waiting.back(), request))
        m_waiting.back().presses += request.presses;
    else
        m_waiting.push_back(request);
    // Taken up from the event loop, after the requests already asked have come in.
    QMetaObject::invokeMethod(this, &LockWorker::next, Qt::QueuedConnection);
}

void LockWorker::next()
{
    // Closing: what was asked and has not begun is dropped.
    if (QThread::currentThread()->isInterruptionRequested())
        m_waiting.clear();
    if (m_underWay || m_waiting.empty())
        return;
    m_underWay = true;
    const LockRequest request = m_waiting.front();
    m_waiting.pop_front();
    carryOut(request);
}

void LockWorker::carryOut(const LockRequest &request)
{
    // Closing gives up a query at once: it changes nothing in the lock. A clock
    // setting that has begun sending finishes, and is checked.
    if (request.kind == LockRequest::Kind::SetClock)
        m_ser.setGiveUp({});
    else
        m_ser.setGiveUp([] { return QThread::currentThread()->isInterruptionRequested(); });
    if (request.kind == LockRequest::Kind::SetClock) {
        Pending pending{request, NextSecondWait(m_clock)};
        if (std::optional<LockFailure> failure = ensureOpen(request, true, &pending.opened))
            return answer(request, *failure);
        return settle(std::move(pending));
    }
    if (std::optional<LockFailure> failure = ensureOpen(request, true))
        return answer(request, *failure);
    if (request.kind == LockRequest::Kind::CheckTime)
        std::visit([&](const auto &result) { answer(request, result); }, readLockTime(m_ser, m_clock));
    else
        std::visit([&](const auto &result) { answer(request, result); }, readSerialNumber(m_ser));
}

std::optional<LockFailure> LockWorker::ensureOpen(const LockRequest &request, bool mayOpen, bool *opened)
{
    // A port found gone as the exchange begins is closed; it is opened anew
    // when the caller may still open one.
    std::optional<LockFailure> lost = m_ser.prepare();
    if (!m_ser.isOpen()) {
        if (mayOpen) {
            lost = openConnection(m_ser, request.manualPort, m_listPorts);
            if (opened)
                *opened = !lost;
        } else if (!lost) {
            lost = LockFailure{LockFailure::Kind::HungUp, {}, {}};
        }
    } else {
        lost.reset();
    }
    reportPort();
    return lost;
}

void LockWorker::settle(Pending pending)
{
    // Before the setting sends anything, no time may still come for a command
    // before it, or its read-back could be taken for that command's answer: a
    // lock that slept through a Time? or answers it late costs this wait, up
    // to ReplyRule::kLate after that Time?. Looked at again in short steps, so
    // that a time that comes ends it soon.
    const std::optional<std::chrono::milliseconds> span = m_ser.untilSettled();
    if (!span || span->count() <= 0) {
        pending.wait = NextSecondWait(m_clock);
        return waitForSecond(std::move(pending));
    }
    constexpr std::chrono::milliseconds step(100);
    QTimer::singleShot(std::min(*span, step), this, [this, pending = std::move(pending)]() mutable {
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        settle(std::move(pending));
    });
}

void LockWorker::waitForSecond(Pending pending)
{
    // The lock keeps whole seconds: sending just as a second begins leaves it
    // milliseconds, not up to a second, behind the computer. Nothing else runs
    // meanwhile, so the wait ends with the setting sent.
    const std::optional<std::chrono::milliseconds> span = pending.wait.next();
    if (!span)
        return setClock(std::move(pending));
    QTimer::singleShot(*span, Qt::PreciseTimer, this, [this, pending = std::move(pending)]() mutable {
        // Closing: a setting that has not yet sent anything never does.
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        waitForSecond(std::move(pending));
    });
}

void LockWorker::setClock(Pending pending)
{
    const LockRequest &request = pending.request;
    // The line is readied again: what the lock sent during the wait is
    // dropped, and a port found gone is opened anew. One request opens the port
    // at most once: one gone again as soon as it was opened is reported, and
    // the person decides what next.
    bool openedNow = false;
    if (std::optional<LockFailure> failure = ensureOpen(request, !pending.opened, &openedNow))
        return answer(request, *failure);
    if (openedNow) {
        // Opening took time: begin again at a new second.
        pending.opened = true;
        pending.wait = NextSecondWait(m_clock);
        return waitForSecond(std::move(pending));
    }
    std::visit([&](const auto &result) { answer(request, result); },
               runClockSetting(m_ser, request.family, m_clock));
}

void LockWorker::answer(const LockRequest &request, const LockAnswer &answer)
{
    reportPort();
    const auto *failure = std::get_if<LockFailure>(&answer);
    if (failure && failure->kind == LockFailure::Kind::GivenUp) {
        m_underWay = false; // closing: nobody waits for it
        return;
    }
    emit finished(request, answer);
    // The next request is taken up from the event loop, so that closing,
    // asked meanwhile, is seen first.
    m_underWay = false;
    QMetaObject::invokeMethod(this, &LockWorker::next, Qt::QueuedConnection);
}

void LockWorker::reportPort()
{
    const QString port = m_ser.portName();
    if (port == m_reportedPort)
        return;
    m_reportedPort = port;
    emit portInUseChanged(port);
}
