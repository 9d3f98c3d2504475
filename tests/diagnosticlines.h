#pragma once

#include "diagnostics.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

// The diagnostic lines (lock/diagnostics.h) said on any thread while fn runs,
// each ended by LF: what the program prints, but for being made visible.
// Every other message goes on to QtTest as before.
inline QString captureDiagnostics(const std::function<void()> &fn)
{
    static QMutex mutex;
    static QString said;
    static std::atomic<QtMessageHandler> passOn = nullptr;
    {
        const QMutexLocker locker(&mutex);
        said.clear();
    }
    passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (isDiagnosticLine(context)) {
            const QMutexLocker locker(&mutex);
            said += text + QLatin1Char('\n');
            return;
        }
        if (const QtMessageHandler next = passOn.load())
            next(type, context, text);
    });
    fn();
    qInstallMessageHandler(passOn);
    const QMutexLocker locker(&mutex);
    return said;
}
