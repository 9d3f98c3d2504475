#include "lockworker.h"

#include "openconnection.h"
#include "sessiondriver.h"

#include <QScopedValueRollback>

LockWorker::LockWorker(Clock clock, PortLister listPorts, const LockConnection::Faults &faults, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_listPorts(std::move(listPorts))
    , m_wake(this) // moved to the worker's thread with it
    , m_writeDeadline(this)
    , m_ser({[this] { bytesCame(); }, [this] { trouble(); },
             [this] {
                 if (m_ser.bytesToWrite() == 0)
                     m_writeDeadline.stop();
             }})
{
    qRegisterMetaType<LockRequest>();
    qRegisterMetaType<LockAnswer>();
    m_ser.setFaults(faults);
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, [this] {
        m_session.tick(now());
        drive();
    });
    m_writeDeadline.setSingleShot(true);
    connect(&m_writeDeadline, &QTimer::timeout, this, [this] {
        if (m_ser.isOpen() && m_ser.bytesToWrite() > 0)
            lost(m_ser.closeLost(LockFailure::Kind::WriteTimedOut));
    });
}

LockWorker::~LockWorker()
{
    m_ser.close();
}

LockSession::Now LockWorker::now() const
{
    return {std::chrono::steady_clock::now(), m_clock()};
}

void LockWorker::run(const LockRequest &request)
{
    m_session.ask(request, now());
    drive();
}

void LockWorker::close()
{
    m_closing = true;
    m_session.close(now());
    drive();
}

void LockWorker::drive()
{
    // A step may be told back while it is done (a write that fails at once):
    // the loop takes up whatever that brings.
    if (m_driving)
        return;
    const QScopedValueRollback driving(m_driving, true);
    driveSession(m_session, *this);
}

void LockWorker::carryOut(const LockSession::Connect &step)
{
    // A port found gone as the exchange begins is closed; it is opened anew
    // when the request may still open one.
    std::optional<LockFailure> failure = m_ser.checkGone();
    if (m_ser.isOpen()) {
        m_session.connected(std::nullopt, false, now());
        return;
    }
    bool opened = false;
    if (step.mayOpen) {
        failure = openConnection(m_ser, step.manualPort, m_listPorts);
        opened = !failure;
    } else if (!failure) {
        failure = m_ser.takeLost().value_or(LockFailure{LockFailure::Kind::HungUp, {}, {}});
    }
    reportPort();
    m_session.connected(failure, opened, now());
}

void LockWorker::carryOut(const LockSession::Write &write)
{
    if (const std::optional<LockFailure> failure = m_ser.write(write.bytes))
        m_session.lost(*failure, now());
    else if (!m_writeDeadline.isActive())
        m_writeDeadline.start(kWriteTimeoutMs);
}

void LockWorker::carryOut(const LockSession::Answer &answer)
{
    reportPort();
    emit finished(answer.request, answer.answer);
}

void LockWorker::wakeAt(std::optional<LockSession::Time> at)
{
    reportPort();
    if (m_closing && m_session.idle()) {
        m_wake.stop();
        emit closed();
        return;
    }
    if (at) {
        const auto span = std::chrono::ceil<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now());
        m_wake.start(std::max<int>(0, int(span.count())));
    } else {
        m_wake.stop();
    }
}

void LockWorker::bytesCame()
{
    const QByteArray bytes = m_ser.readAll();
    const LockSession::Now at = now();
    m_session.received(bytes, at.steady, at);
    drive();
}

void LockWorker::trouble()
{
    // Only the system says whether the device has gone. An error that is no
    // removal may have come with bytes: they are the lock's all the same.
    if (const std::optional<LockFailure> failure = m_ser.checkGone())
        lost(*failure);
    else if (m_ser.isOpen())
        bytesCame();
}

void LockWorker::lost(const LockFailure &failure)
{
    m_writeDeadline.stop();
    m_session.lost(failure, now());
    drive();
}

void LockWorker::reportPort()
{
    const QString port = m_ser.portName();
    if (port == m_reportedPort)
        return;
    m_reportedPort = port;
    emit portInUseChanged(port);
}
