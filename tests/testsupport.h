#pragma once
// Small pieces every test shares.

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

// The base of every test class: any Qt warning fails the test. QtTest forgets
// the pattern after each test function, so it is set again before each; a test
// class puts its own preparations in initCase() and initTest().
class OmbrixTest : public QObject
{
    Q_OBJECT

protected:
    virtual void initCase() { }
    virtual void initTest() { }

private slots:
    void initTestCase()
    {
        failOnAnyWarning();
        initCase();
    }
    void init()
    {
        failOnAnyWarning();
        initTest();
    }

private:
    static void failOnAnyWarning() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
};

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
