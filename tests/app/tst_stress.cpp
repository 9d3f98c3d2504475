#include "answers.h"
#include "diagnosticlines.h"
#include "menu.h"
#include "messages.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QtTest>

// Many presses close together, of every action, against one simulated lock.
class TestStress : public OmbrixTest
{
    Q_OBJECT

    // Splits what the lock received into exchanges; empty when one was broken up.
    static QStringList exchanges(const std::vector<std::string> &commands)
    {
        QStringList found;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const QString command = QString::fromStdString(commands[i]);
            const auto next = [&](std::size_t ahead) {
                return i + ahead < commands.size() ? QString::fromStdString(commands[i + ahead])
                                                   : QString();
            };
            if (command.startsWith("LightSaveFunc=") && next(1).startsWith("Time=")
                && next(2) == "Time?") {
                found << "set " + command.right(1);
                i += 2;
            } else if (command == "Time?" && next(1).startsWith("LightSaveFunc=") && next(2).startsWith("Time=")
                       && next(3) == "Time?") {
                // A setting that asked the lock the time first.
                found << "set " + next(1).right(1);
                i += 3;
            } else if (command == "Time?" && next(1) == "Date?") {
                found << "time";
                i += 1;
            } else if (command == "SerNo?") {
                found << "serial";
            } else {
                qWarning("exchange broken up at command %zu: %s", i, qPrintable(command));
                return {};
            }
        }
        return found;
    }

    static bool isWholeMessage(const QString &status)
    {
        const QStringList parts = lines(status);
        return (parts.size() == 2 && parts[0].startsWith("Klockan ställd till: ")
                && parts[1].startsWith("Din dator har tidszonen: "))
            || (parts.size() == 1 && parts[0].startsWith("Serienummer: "))
            || ((parts.size() == 3 || parts.size() == 4) && parts[0].startsWith("Tiden i låset är "))
            || status == Messages::wrongTime || status == Messages::wrongTimeUnanswered()
            || status == Messages::notSetAsleep();
    }

private slots:

    void manyPressesCloseTogether()
    {
        auto sim = startSimLock();
        int listings = 0;
        auto menu = std::make_unique<Menu>();
        menu->useLock(std::make_unique<LockThread>(systemNow, [&] {
            ++listings;
            return QList<ListedPort>{{portOf(*sim), "AT91 USB to Serial Converter", ""}};
        }));

        // 30 presses within about a second, mixed. Every clock setting waits for a
        // new second, and one right after a check that read the time in the same
        // words as the setting before it waits out that check's answer too (the
        // lock may say everything twice): the run lasts up to a minute or two. The presses follow a seed, given
        // or drawn, that is printed so a failing run can be replayed
        // (OMBRIX_STRESS_SEED=...).
        bool seeded = false;
        quint32 seed = qEnvironmentVariable("OMBRIX_STRESS_SEED").toUInt(&seeded);
        if (!seeded)
            seed = QRandomGenerator::global()->generate();
        qInfo("OMBRIX_STRESS_SEED=%u", seed);
        QMap<QString, int> pressed;
        QString out = captureDiagnostics([&] {
            QRandomGenerator generator(seed);
            auto *random = &generator;
            for (int i = 0; i < 30; ++i) {
                switch (random->bounded(4)) {
                case 0: menu->QVA5(); pressed["set 0"]++; break;
                case 1: menu->QVA186(); pressed["set 1"]++; break;
                case 2: menu->checkTime(); pressed["time"]++; break;
                default: menu->checkSerial(); pressed["serial"]++; break;
                }
                QTest::qWait(random->bounded(60));
            }
            QVERIFY(answersShown(*menu, 180000));
        });
        QCoreApplication::sendPostedEvents();

        const QStringList found = exchanges(sim->commands());
        QVERIFY(!found.isEmpty());
        QMap<QString, int> received;
        for (const QString &exchange : found)
            received[exchange]++;
        // Every clock setting pressed is carried out; a query pressed again while
        // it is the last one waiting adds nothing, so each runs at least once and
        // at most as often as pressed.
        bool asPressed = received.keys() == pressed.keys();
        for (auto it = pressed.cbegin(); it != pressed.cend(); ++it) {
            const int got = received.value(it.key());
            asPressed = asPressed && (it.key().startsWith("set") ? got == it.value() : got >= 1 && got <= it.value());
        }
        if (!asPressed) {
            for (const std::string &command : sim->commands())
                qInfo("received: %s", command.c_str());
        }
        QVERIFY2(asPressed, "the exchanges on the wire do not match the presses (listed above)");
        QCOMPARE(listings, 1);
        QCOMPARE(out.count("Found lock on port: "), 1);
        QVERIFY(!menu->qva5Disabled());
        QVERIFY(!menu->qva186Disabled());
        QVERIFY2(isWholeMessage(menu->statusText()), qPrintable(menu->statusText()));
        menu.reset(); // ends cleanly: nothing is left asked, and the lock thread ends
    }
};

QTEST_MAIN(TestStress)
#include "tst_stress.moc"
