#include "lockworker.h"

#include "handover.h"
#include "openconnection.h"

#include <QThread>
#include <QTimer>

LockWorker::LockWorker(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    qRegisterMetaType<LockConnection::Faults>();
    qRegisterMetaType<LockRequest>();
    qRegisterMetaType<LockAnswer>();
}

void LockWorker::setFaults(const LockConnection::Faults &faults)
{
    handOverReceived(this);
    m_ser.setFaults(faults);
}

LockWorker::~LockWorker()
{
    m_ser.close();
}

void LockWorker::run(const LockRequest &request)
{
    handOverReceived(this);
    // Closing: what was asked and has not begun is dropped.
    if (QThread::currentThread()->isInterruptionRequested())
        return;
    if (request.kind == LockRequest::Kind::SetClock) {
        Pending pending{request, NextSecondWait(m_clock)};
        if (std::optional<LockFailure> failure = ensureOpen(request, true, &pending.opened))
            return answer(request, *failure);
        return waitForSecond(std::move(pending));
    }
    if (std::optional<LockFailure> failure = ensureOpen(request, true))
        return answer(request, *failure);
    if (request.kind == LockRequest::Kind::CheckTime)
        std::visit([&](const auto &result) { answer(request, result); }, readLockTime(m_ser));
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
            lost = openConnection(m_ser, request.manualPort, request.listPorts);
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

void LockWorker::waitForSecond(Pending pending)
{
    // The lock keeps whole seconds: sending just as a second begins leaves it
    // milliseconds, not up to a second, behind the computer.
    const std::optional<std::chrono::milliseconds> span = pending.wait.next();
    if (!span)
        return setClock(std::move(pending));
    QTimer::singleShot(*span, Qt::PreciseTimer, this, [this, pending = std::move(pending)]() mutable {
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        waitForSecond(std::move(pending));
    });
}

void LockWorker::setClock(Pending pending)
{
    const LockRequest &request = pending.request;
    // Other requests may have run meanwhile: the line is readied again. One
    // request opens the port at most once: one gone again as soon as it was
    // opened is reported, and the person decides what next.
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
    handOverSent(this);
    emit finished(request, answer);
}

void LockWorker::reportPort()
{
    const QString port = m_ser.portName();
    if (port == m_reportedPort)
        return;
    m_reportedPort = port;
    emit portInUseChanged(port);
}
