#include "diagnosticlines.h"
#include "layoutfixture.h"
#include "messages.h"
#include "simfixture.h"
#include "testsupport.h"

#include <QtTest>

// Takes focus and remembers every key that reaches it, leaving each for the
// items above it, as the window's controls do with keys they have no use for.
class KeyRecorder : public QQuickItem
{
public:
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        static const QList<int> modifierKeys{Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta};
        if (!modifierKeys.contains(event->key()))
            keys.append(event->keyCombination());
        event->ignore();
    }
};

Q_DECLARE_METATYPE(QList<ListedPort>)

// Ctrl+P and the port dialog, driven through the real layout resource offscreen.
class TestPortDialog : public OmbrixTest, LayoutFixture
{
    Q_OBJECT

    int listings = 0;

    // The port dialog open now, if one is.
    QObject *popup() const { return menu->property("popup").value<QObject *>(); }

    QQuickItem *popupPart(const char *name) const
    {
        auto *popup = this->popup();
        return popup ? popup->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    }

    // Presses Ctrl+P and waits until the dialog is open with the keyboard in its
    // entry; false if it does not come to that.
    bool openDialog()
    {
        QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
        return QTest::qWaitFor([&] {
            QQuickItem *entry = popupPart("portEntry");
            return popup() && popup()->property("opened").toBool() && entry && entry->hasActiveFocus();
        });
    }

    // Leaves the open dialog by "OK" or "Avbryt" clicked, or by the Enter or
    // Escape key, and waits until it is gone.
    void leaveDialog(const QString &by)
    {
        if (by == "OK")
            click(popupPart("OKbtn"));
        else if (by == "Avbryt")
            click(popupPart("cancel"));
        else if (by == "Enter")
            QTest::keyClick(window.get(), Qt::Key_Return);
        else if (by == "Escape")
            QTest::keyClick(window.get(), Qt::Key_Escape);
        else
            QFAIL(qPrintable("no way of leaving the dialog called " + by));
        QTRY_VERIFY(!popup()); // dismissed and gone
    }

    // Opens the dialog, types `text` into its emptied entry and leaves it by `by`.
    void enterPort(const QString &text, const QString &by)
    {
        QVERIFY(openDialog());
        QQuickItem *entry = popupPart("portEntry");
        entry->setProperty("text", QString());
        type(text);
        QCOMPARE(entry->property("text").toString(), text);
        leaveDialog(by);
        listings = 0; // the dialog lists the ports too; what counts below is discovery
    }

    void initCase() override
    {
        prepareLayout();
    }
    void initTest() override
    {
        listings = 0;
        ports.clear();
        openLayout([this] {
            ++listings;
            return ports;
        });
    }

    QList<ListedPort> ports; // what the system lists, for the dialog and discovery

    // One key a character, as a person types.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
    }

    QQuickItem *listedPort(int index) const
    {
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(popupPart("portList"), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found),
                                  Q_ARG(int, index));
        return found;
    }

private slots:
    void cleanup() { closeLayout(); }

    void theDialogListsThePortsPresent_data()
    {
        QTest::addColumn<QList<ListedPort>>("present");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << QList<ListedPort>{} << QStringList{};
        QTest::newRow("in the system's order, discovery's choice marked")
            << QList<ListedPort>{{"/dev/ttyS0", "Serial port 0", ""},
                                 {"/dev/ttyACM0", "AT91 USB to Serial Converter", "USB VID:PID=03EB:6124"},
                                 {"/dev/ttyUSB0", "", ""}}
            << QStringList{"/dev/ttyS0 — Serial port 0", "★ /dev/ttyACM0 — AT91 USB to Serial Converter",
                           "/dev/ttyUSB0"};
        QTest::newRow("a description that is markup stays text")
            << QList<ListedPort>{{"COM3", "<b>Serial</b>", ""}} << QStringList{"★ COM3 — <b>Serial</b>"};
    }

    void theDialogListsThePortsPresent()
    {
        QFETCH(QList<ListedPort>, present);
        QFETCH(QStringList, shown);
        ports = present;
        QVERIFY(openDialog());
        QTRY_COMPARE(popupPart("portList")->property("count").toInt(), shown.size());
        QStringList labels;
        for (int i = 0; i < shown.size(); ++i)
            labels << listedPort(i)->property("text").toString();
        QCOMPARE(labels, shown);
        if (present.isEmpty())
            return;

        // Choosing one fills the entry with its name, which OK then stores.
        click(listedPort(present.size() - 1));
        QCOMPARE(popupPart("portEntry")->property("text").toString(), present.last().port_no);
        leaveDialog("OK");
        QCOMPARE(menu->manualPort(), present.last().port_no);
    }

    void whatTheEntryStores_data()
    {
        // The port entered through the dialog before (none: empty), what is then
        // typed into the dialog, opened again, and how the dialog is left.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("leftBy");
        QTest::addColumn<QString>("stored");
        QTest::newRow("COM port, OK") << "" << "COM3" << "OK" << "COM3";
        QTest::newRow("spaces kept, Enter") << "" << " COM4 " << "Enter" << " COM4 ";
        QTest::newRow("non-ASCII") << "" << QString::fromUtf8("/dev/lås") << "OK" << QString::fromUtf8("/dev/lås");
        // Opened again, the dialog holds the port entered before, selected.
        QTest::newRow("again: typing replaces the port entered before") << "COM3" << "COM4" << "Enter" << "COM4";
        QTest::newRow("again, OK") << "COM3" << "COM5" << "OK" << "COM5";
        QTest::newRow("Avbryt stores nothing") << "COM3" << "COM9" << "Avbryt" << "COM3";
        QTest::newRow("Escape stores nothing") << "COM3" << "COM9" << "Escape" << "COM3";
    }

    void whatTheEntryStores()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, leftBy);
        QFETCH(QString, stored);
        if (!before.isEmpty())
            enterPort(before, "OK");
        QVERIFY(openDialog());
        QCOMPARE(popupPart("portEntry")->property("selectedText").toString(), before);
        type(typed);
        leaveDialog(leftBy);
        QCOMPARE(menu->manualPort(), stored);
    }

    void theDialogSaysWhichPortIsInUse()
    {
        QVERIFY(openDialog());
        QVERIFY(!popupPart("portInUse")->isVisible()); // no connection yet
        leaveDialog("Escape");

        auto sim = startSimLock();
        menu->setManualPort(portOf(*sim));
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QVERIFY(openDialog());
        QQuickItem *note = popupPart("portInUse");
        QVERIFY(note->isVisible());
        QVERIFY2(note->property("text").toString().startsWith("Porten " + portOf(*sim) + " används nu."),
                 qPrintable(note->property("text").toString()));
    }

    void shortcut_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Ctrl+P") << int(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+Shift+P") << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Alt+P") << int(Qt::ControlModifier | Qt::AltModifier) << false;
        QTest::newRow("Shift+P") << int(Qt::ShiftModifier) << false;
        QTest::newRow("P") << int(Qt::NoModifier) << false;
    }

    void shortcut()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        KeyRecorder recorder;
        recorder.setParentItem(menu);
        recorder.forceActiveFocus();

        QTest::keyClick(window.get(), Qt::Key_P, Qt::KeyboardModifiers(modifiers));

        QCOMPARE(bool(popup()), opens);
        // The shortcut never swallows a key: it still reaches whoever had focus.
        QCOMPARE(recorder.keys, QList<QKeyCombination>{
                                    QKeyCombination(Qt::KeyboardModifiers(modifiers), Qt::Key_P)});
    }

    // Pasted text can bring line breaks and other control characters; a port's
    // name holds none, and they would reach the status and the port's lock file.
    void okDropsControlCharacters_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("a line break after") << "COM5\n" << "COM5";
        QTest::newRow("CR LF inside") << "COM\r\n5" << "COM5";
        QTest::newRow("tab, escape, DEL, C1") << QString::fromUtf8("\tCOM\x1b" "5\x7f\u0085") << "COM5";
        QTest::newRow("line and paragraph separators")
            << QString::fromUtf8("/dev/tty\u2028ACM0\u2029") << "/dev/ttyACM0";
    }

    void okDropsControlCharacters()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, stored);
        QVERIFY(openDialog());
        popupPart("portEntry")->setProperty("text", pasted);
        leaveDialog("OK");
        QCOMPARE(menu->manualPort(), stored);
    }

    void ctrlPWhereverTheFocusIs_data()
    {
        QTest::addColumn<QByteArray>("focused");
        for (const char *name : {"Menu", "checkTime", "QVA186", "status", "choosePort"})
            QTest::newRow(name) << QByteArray(name);
    }

    void ctrlPWhereverTheFocusIs()
    {
        QFETCH(QByteArray, focused);
        item(focused.constData())->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(openDialog());
    }

    void onePhysicalPressOpensOneDialog()
    {
        // The dialog takes the keyboard as it opens: a held key's repeats, marked
        // as such or not (X11 may not), and the same press delivered again, go
        // to it and open nothing more.
        const auto press = [&](quint64 time, bool autoRepeat) {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier, 33, 0x70, 0x4, "\x10",
                            autoRepeat);
            event.setTimestamp(time);
            QCoreApplication::sendEvent(window.get(), &event);
        };
        press(1000, false);
        QPointer<QObject> first = popup();
        QVERIFY(first);
        press(1000, false);
        for (quint64 time = 1500; time < 3500; time += 50)
            press(time, time % 100 == 0);
        QCOMPARE(popup(), first.get());
        QCOMPARE(window->findChildren<QQuickItem *>("PortSelectPopLayout").size(), 1);
    }

    void manualPortIsOpenedWithoutDiscovery()
    {
        auto sim = startSimLock();
        enterPort(portOf(*sim), "OK");

        const QString out = captureDiagnostics([&] {
            menu->checkSerial();
            QVERIFY(answersShown(*menu));
        });

        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
        QCOMPARE(out, QString()); // no diagnostic line
        QCOMPARE(listings, 0);
    }

    void missingManualPortNamesIt()
    {
        enterPort("/dev/ombrix-no-such-port", "Enter");
        menu->checkTime();
        QVERIFY(answersShown(*menu));
        QCOMPARE(lines(menu->statusText()).size(), 5);
        QCOMPARE(lines(menu->statusText()).first(),
                 "Kunde inte ansluta till enheten på /dev/ombrix-no-such-port.");
        QCOMPARE(listings, 0);
    }

    void emptyEntryTurnsDiscoveryBackOn()
    {
        enterPort("/dev/ombrix-no-such-port", "OK");
        enterPort("", "Enter");
        QCOMPARE(menu->manualPort(), QString());
        menu->checkTime();
        QVERIFY(answersShown(*menu));
        QCOMPARE(listings, 1);
        QCOMPARE(menu->statusText(), Messages::lockNotFound());
    }

    void aPortEnteredOnceConnectedChangesNothing()
    {
        auto sim = startSimLock();
        enterPort(portOf(*sim), "OK");
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        enterPort("/dev/ombrix-no-such-port", "OK");
        menu->checkSerial();
        QVERIFY(answersShown(*menu));
        QCOMPARE(menu->statusText(), "Serienummer: 1234567");
        QCOMPARE(menu->portInUse(), portOf(*sim));
    }
};

QTEST_MAIN(TestPortDialog)
#include "tst_portdialog.moc"
