/*
 * Pins down how commands for the lock are framed and how its raw reply bytes become text, a value,
 * a time of day or a serial number. Apart from the framing test, the tests are table-driven: Qt
 * Test runs the slot ending in _data first, then calls the slot with the matching name once per
 * row, which fetches the columns by name. The value is expected to be whatever follows the first
 * five characters of the decoded, trimmed text, whatever those five are. The tests share no state.
 */
#include "protocol.h"
#include "testsupport.h"

#include <QtTest>

class TestProtocol : public OmbrixTest
{
    Q_OBJECT

private slots:

    void commandFraming()
    {
        // A command ends in a lone CR, without the LF that the sample replies below carry.
        QCOMPARE(frameCommand(QStringLiteral("Time?")), QByteArray("Time?\r"));
        QCOMPARE(frameCommand(QStringLiteral("Time=26-12-16,10:00:00")),
                 QByteArray("Time=26-12-16,10:00:00\r"));
    }

    void replyValue_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");

        QTest::newRow("plain") << QByteArray("Time=12:34:56\r\n") << "Time=12:34:56" << "12:34:56";
        QTest::newRow("CR LF and spaces trimmed first")
            << QByteArray(" \t Time=12:34:56  \r\n") << "Time=12:34:56" << "12:34:56";
        // Trimming has to come before the five-character cut: with the four leading bytes left on,
        // the value would begin inside the tag, as "ate=26-12-16".
        QTest::newRow("all ASCII white space") << QByteArray("\v\f\r\nDate=26-12-16\t\v\f\r\n")
                                               << "Date=26-12-16" << "26-12-16";
        QTest::newRow("multi-byte characters count once")
            << QByteArray("Tîdé:12:00:00\n") << QString::fromUtf8("Tîdé:12:00:00") << "12:00:00";
        // Two four-byte characters and "abc" are five characters but seven UTF-16 units, so a
        // plain mid(5) on the QString would give "bc12:00:00". The literal is split before "abc"
        // because a hex escape swallows all hex digits that follow it.
        QTest::newRow("characters outside the BMP count once")
            << QByteArray("\xF0\x9F\x95\x90\xF0\x9F\x95\x90" "abc12:00:00")
            << QString::fromUtf8("\xF0\x9F\x95\x90\xF0\x9F\x95\x90" "abc12:00:00") << "12:00:00";
        QTest::newRow("five characters leave nothing") << QByteArray("Time=\r\n") << "Time=" << "";
        QTest::newRow("shorter leaves nothing") << QByteArray("OK\r\n") << "OK" << "";
        QTest::newRow("silence") << QByteArray() << "" << "";
        QTest::newRow("invalid UTF-8 becomes replacement characters")
            << QByteArray("Time=\xFF\xFE" ":00") << QString::fromUtf8("Time=\xEF\xBF\xBD\xEF\xBF\xBD" ":00")
            << QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD" ":00");
        QTest::newRow("inner white space kept") << QByteArray("Date=Mon 16 Dec\r\n")
                                                << "Date=Mon 16 Dec" << "Mon 16 Dec";
        QTest::newRow("a character cut off at the end")
            << QByteArray("Date=\xC3") << QString::fromUtf8("Date=\xEF\xBF\xBD") << QString::fromUtf8("\xEF\xBF\xBD");
        // The mark and "Time" use up the five characters, so the "=" ends up in the value.
        QTest::newRow("a byte-order mark is a character")
            << QByteArray("\xEF\xBB\xBFTime=12:34:56\r\n") << QChar(0xFEFF) + QStringLiteral("Time=12:34:56")
            << "=12:34:56";
    }

    void replyValue()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        QFETCH(QString, value);
        QCOMPARE(replyText(reply), text);
        // The slot hides the free function of the same name inside the class; without the :: this
        // would not compile.
        QCOMPARE(::replyValue(reply), value);
    }

    void serialNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("serial"); // null: none

        QTest::newRow("one word") << "SerNo: 1234567" << "1234567";
        QTest::newRow("two digit-only words: the second") << "SerNo 111 222" << "222";
        QTest::newRow("mixed word never") << "SerNo 12AB" << QString();
        // A mixed word does not displace a number found before it, whereas a later digit-only word
        // does, as in the 111 222 row.
        QTest::newRow("mixed word after a number") << "SerNo 555 12AB" << "555";
        // The serial number stays text, so its leading zeros survive.
        QTest::newRow("tabs and runs of spaces") << "SerNo:\t 0042  \t" << "0042";
        QTest::newRow("tag glued to the number") << "SerNo=1234" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("non-ASCII digits are not digits") << QString::fromUtf8("SerNo ١٢٣") << QString();
    }

    void serialNumber()
    {
        QFETCH(QString, text);
        QFETCH(QString, serial);
        const std::optional<QString> found = serialNumberIn(text);
        // Tests for null, not empty: a null column means no number is expected, so an empty string
        // returned as a find would fail here.
        QCOMPARE(found.has_value(), !serial.isNull());
        if (found)
            QCOMPARE(*found, serial);
    }

    void whatAReplyCanAnswer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("time");
        QTest::addColumn<bool>("serial");

        QTest::newRow("the time") << QByteArray("Time=12:34:56\r\n") << true << false;
        QTest::newRow("the time, more after it") << QByteArray("Time=23:59:59 UTC\r\n") << true << false;
        QTest::newRow("the time after a multi-byte tag") << QByteArray("Tidé:10:11:12\r\n") << true << false;
        QTest::newRow("the shape only: 99:99:99") << QByteArray("Time=99:99:99\r\n") << true << false;
        QTest::newRow("a digit short") << QByteArray("Time=1:23:45\r\n") << false << false;
        // The five-character cut takes "Time1" and leaves "2:34:56", one digit short of the shape.
        QTest::newRow("the time one character early") << QByteArray("Time12:34:56\r\n") << false << false;
        QTest::newRow("the date") << QByteArray("Date=26-12-16\r\n") << false << false;
        QTest::newRow("the serial number") << QByteArray("SerNo: 1234567\r\n") << false << true;
        QTest::newRow("an acknowledgement") << QByteArray("OK\r\n") << false << false;
        QTest::newRow("an event") << QByteArray("Event=EV0004\r\n") << false << false;
        // The tag plays no part: the word 0042 is enough, so a true result does not prove that the
        // reply answers a serial number query.
        QTest::newRow("an event with a word of digits") << QByteArray("EVT door 0042\r\n") << false << true;
        QTest::newRow("nothing") << QByteArray() << false << false;
    }

    void whatAReplyCanAnswer()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, time);
        QFETCH(bool, serial);
        QCOMPARE(holdsTimeOfDay(reply), time);
        QCOMPARE(holdsSerialNumber(reply), serial);
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
