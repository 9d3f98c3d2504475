#include "protocol.h"
#include "simfixture.h"
#include "simline.h"
#include "testsupport.h"

#include <QtTest>

#include <string>

Q_DECLARE_METATYPE(LockRequest::Kind)

// What only real bytes on a real port show, through the lock worker as the
// window uses it: line ends, lines of the lock's own, replies gone wrong, the
// serial layer's odd errors and a line hung up.
class TestConnection : public OmbrixTest, SimLineFixture
{
    Q_OBJECT

    static bool isTimeOfDay(const QString &text)
    {
        static const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        return form.match(text).hasMatch();
    }
    static bool isDate(const QString &text)
    {
        static const QRegularExpression form(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d$"));
        return form.match(text).hasMatch();
    }

private slots:
    void cleanup() { tearDown(); }

    void aReplyEndsAtItsLineEnd_data()
    {
        QTest::addColumn<std::string>("reply");
        QTest::newRow("CR LF") << std::string("SerNo: 42\r\n");
        QTest::newRow("LF alone") << std::string("SerNo: 42\n");
        QTest::newRow("CR alone") << std::string("SerNo: 42\r");
        QTest::newRow("LF CR") << std::string("SerNo: 42\n\r");
    }

    void aReplyEndsAtItsLineEnd()
    {
        // Every line end the lock may use ends the reply; what one leaves
        // behind is no line of the next exchange.
        QFETCH(std::string, reply);
        locksim::Options options;
        options.cannedReplies = {{"SerNo?", reply}};
        connectTo(options);
        for (int round = 0; round < 2; ++round) {
            const auto serial = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
            QVERIFY(serial);
            QCOMPARE(serial->number, QStringLiteral("42"));
        }
    }

    void aLineOfTheLocksOwnIsNoReply()
    {
        // Before an exchange, and just as one begins.
        connectTo();
        QVERIFY(as<SerialNumber>(ask(LockRequest::Kind::CheckSerial))); // the port is open
        sim->sendUnsolicited("EVT door 0042 open\r\n");
        QVERIFY(QTest::qWaitFor([&] { return sim->unread() == 0; }, 10000));
        QTest::qWait(100);
        const auto lockTime = as<LockTime>(ask(LockRequest::Kind::CheckTime));
        QVERIFY(lockTime);
        QVERIFY2(isTimeOfDay(lockTime->time), qPrintable(lockTime->time));
        // The line came before the exchange began: the lock's own date is shown.
        QVERIFY2(isDate(lockTime->date), qPrintable(lockTime->date));
        sim->sendUnsolicited("Event=EV0004\r\n");
        const auto serial = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
        QVERIFY(serial);
        QCOMPARE(serial->number, QStringLiteral("1234567"));
    }

    void serialLayerErrorsAreNoRemoval_data()
    {
        QTest::addColumn<QSerialPort::SerialPortError>("error");
        QTest::newRow("a cancelled wait (ResourceError)") << QSerialPort::ResourceError;
        QTest::newRow("a read that returned nothing (ReadError)") << QSerialPort::ReadError;
        QTest::newRow("an aborted operation (UnknownError)") << QSerialPort::UnknownError;
    }

    void serialLayerErrorsAreNoRemoval()
    {
        // The device is there; only the serial layer's word says otherwise, on
        // every other lot of bytes that comes.
        QFETCH(QSerialPort::SerialPortError, error);
        int errors = 0;
        bool reportNext = true;
        connectTo({}, {[&] {
                           if (!std::exchange(reportNext, !reportNext))
                               return QSerialPort::NoError;
                           ++errors;
                           return error;
                       },
                       {}});
        for (int round = 0; round < 2; ++round) {
            const auto serial = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
            QVERIFY(serial);
            QCOMPARE(serial->number, QStringLiteral("1234567"));
        }
        QVERIFY(errors > 0);
        QCOMPARE(portsInUse, QStringList{portOf(*sim)}); // opened once, never closed
    }

    void repliesThatAreNoReplies_data()
    {
        QTest::addColumn<locksim::Options>("options");
        QTest::addColumn<bool>("endless"); // the lock never stops sending

        locksim::Options babble;
        babble.babble = true; // bytes without end, never an LF
        QTest::newRow("endless line") << babble << true;

        locksim::Options drip;
        // Renews the quiet second for ever; its line ends after the read's deadline.
        drip.dripInterval = std::chrono::milliseconds(250);
        QTest::newRow("dripping line") << drip << false;

        locksim::Options words;
        words.cannedReplies["SerNo?"] = locksim::countingReply(10000);
        QTest::newRow("10,000 words, then LF") << words << false;

        locksim::Options overlong;
        overlong.cannedReplies["SerNo?"] = std::string(kMaxReplyBytes, 'x') + " 42\r\n";
        QTest::newRow("4096 bytes, then a number and LF") << overlong << false;

        locksim::Options megabyte;
        megabyte.cannedReplies["SerNo?"] = std::string(1 << 20, '7');
        QTest::newRow("a megabyte, no LF") << megabyte << false;
    }

    void repliesThatAreNoReplies()
    {
        QFETCH(locksim::Options, options);
        QFETCH(bool, endless);
        connectTo(options);
        // Not a fragment of the line: nothing.
        const auto serial = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
        QVERIFY(serial);
        QVERIFY2(!serial->number, qPrintable(serial->number.value_or(QString()).left(40)));
        // Nor is the rest of that line, digits at its end, the next reply: the
        // next exchange shows nothing or the lock's whole reply.
        const QString lockSerial = QString::fromStdString(locksim::Options().serialNumber);
        const auto next = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
        QVERIFY(next);
        QVERIFY2(next->number.value_or(lockSerial) == lockSerial, qPrintable(next->number.value_or(QString()).left(40)));
        if (endless)
            return;
        // Once the lock has had its say, the exchanges are themselves again.
        // What it still sends (a megabyte drains slowly under a sanitizer or
        // Wine) runs into the answer of an exchange begun meanwhile, which
        // then gets nothing; a few tries see the flood end.
        sim->setOptions({});
        std::optional<SerialNumber> again;
        for (int tries = 0; tries < 10 && !(again && again->number); ++tries) {
            QTest::qWait(1100);
            again = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
            QVERIFY(again);
        }
        QCOMPARE(again->number, lockSerial);
        QCOMPARE(portsInUse, QStringList{portOf(*sim)}); // the line still works
    }

    void aHangUpUnderAnExchangeEndsIt_data()
    {
        QTest::addColumn<LockRequest::Kind>("kind");
        QTest::addColumn<std::string>("hangUpOn");
        QTest::addColumn<QByteArray>("wire"); // what the lock received
        QTest::newRow("the time, at its first command")
            << LockRequest::Kind::CheckTime << std::string("Time?") << QByteArray("Time?\r");
        QTest::newRow("the time, once its time is in")
            << LockRequest::Kind::CheckTime << std::string("Date?") << QByteArray("Time?\rDate?\r");
        QTest::newRow("the serial number") << LockRequest::Kind::CheckSerial << std::string("SerNo?")
                                           << QByteArray("SerNo?\r");
    }

    void aHangUpUnderAnExchangeEndsIt()
    {
        // The lock hangs up as its command comes (the cable pulled): the
        // request says so at once, and the port is closed, not used again.
        QFETCH(LockRequest::Kind, kind);
        QFETCH(std::string, hangUpOn);
        QFETCH(QByteArray, wire);
        locksim::Options options;
        options.hangUpOn = hangUpOn;
        connectTo(options);
        const auto lost = as<LockFailure>(ask(kind));
        QVERIFY(lost);
        QCOMPARE(lost->kind, hungUp);
        QCOMPARE(lost->port, portOf(*sim));
        QCOMPARE(receivedBy(*sim), wire);
        QCOMPARE(portsInUse, (QStringList{portOf(*sim), QString()}));
        // The next request opens the port anew, and finds it gone.
        const auto next = as<LockFailure>(ask(LockRequest::Kind::CheckSerial));
        QVERIFY(next);
        QCOMPARE(next->kind, LockFailure::Kind::OpenFailed);
        QCOMPARE(listings, 2);
        QCOMPARE(receivedBy(*sim), wire);
    }

    void aLineHungUpWhileIdleIsNotUsedAgain()
    {
        connectTo();
        QVERIFY(as<SerialNumber>(ask(LockRequest::Kind::CheckSerial)));
        sim->hangUp();
        const auto lost = as<LockFailure>(ask(LockRequest::Kind::CheckTime));
        QVERIFY(lost);
        QCOMPARE(lost->kind, LockFailure::Kind::OpenFailed); // closed, and tried anew
        QCOMPARE(lost->port, portOf(*sim));
        QCOMPARE(listings, 2);
        QCOMPARE(receivedBy(*sim), "SerNo?\r");
    }

    void aLineGoneWhileIdleIsOpenedAnewAsTheExchangeBegins()
    {
        // The system says the device has gone (a USB adapter pulled and put
        // back): the next exchange closes the port and opens it anew, once.
        bool gone = false;
        connectTo({}, {{}, [&] { return std::exchange(gone, false); }});
        QVERIFY(as<SerialNumber>(ask(LockRequest::Kind::CheckSerial)));
        gone = true;
        const auto serial = as<SerialNumber>(ask(LockRequest::Kind::CheckSerial));
        QVERIFY(serial);
        QCOMPARE(serial->number, QStringLiteral("1234567"));
        QVERIFY(!gone);
        QCOMPARE(listings, 2);
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
