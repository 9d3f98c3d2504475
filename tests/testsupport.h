#pragma once
// Small pieces every test shares.

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

// Any Qt warning is a failure. QtTest forgets the pattern after each test
// function, so call this from init() as well as from initTestCase().
inline void failOnAnyWarning()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// What fn writes to standard output (the tool's diagnostic lines go there).
inline QString captureStdout(const std::function<void()> &fn)
{
    QTemporaryFile file;
    if (!file.open())
        qFatal("cannot make a temporary file");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

inline QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'));
}
