#pragma once
// Small pieces every test shares.

#include <QRegularExpression>
#include <QTest>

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

inline QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'));
}
