// The layout of Ombrix's window. The program loads this file from beside itself
// at start; the window's title and icon are the program's to set.
//
// What the program relies on: the root is a window holding an Ombrix.Menu; a
// text area shows menu.statusText (several lines); controls call menu.checkTime(),
// menu.checkSerial(), menu.QVA5() and menu.QVA186(), the last two with the
// objectNames "QVA5" and "QVA186" and disabled while menu.qva5Disabled or
// menu.qva186Disabled; Ctrl+P and "Välj port…" open the port dialog, whose OK
// calls menu.OKbtn() with the entered text. Every part that needs the view is
// given it as its required property `view`. F1 and "Hjälp (F1)" call
// menu.openHelp().
//
// Text from the lock, the system or a person is always shown as plain text.
// Each control's accessible name begins with the text it shows; anything more
// goes in its accessible description.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ombrix as Ombrix

ApplicationWindow {
    id: window
    width: 520
    height: 500
    // Small enough for a crowded counter, large enough that the longest message
    // (a failed connection, five lines) fits without being cut.
    minimumWidth: 440
    minimumHeight: 480

    // The status area: plain text with a background of its own, which a person
    // can select and copy (Ctrl+C) but not change, in the palette's colours.
    component MyLabelWithBackground: TextArea {
        id: statusText
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        persistentSelection: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        padding: 14
        font.pixelSize: 15
        color: palette.text
        selectionColor: palette.highlight
        selectedTextColor: palette.highlightedText
        background: Rectangle {
            color: statusText.palette.base
            // Shows where the keyboard is, as the buttons do.
            border.color: statusText.activeFocus ? statusText.palette.highlight : statusText.palette.mid
            border.width: statusText.activeFocus ? 2 : 1
            radius: 6
        }
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.description: "Status"
    }

    // A button of the main view: says it is working as soon as it is pressed
    // (and takes that back when the press ends without a click), and answers
    // Enter as it answers a click, unless it is disabled. (A screen reader's
    // press is a click to every button: the program makes it one.)
    component ActionButton: Button {
        id: actionButton
        required property Ombrix.Menu view
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        font.pixelSize: 15
        Accessible.name: text
        onPressed: view.setLoadtext()
        onCanceled: view.cancelLoadtext()
        function press() {
            if (!actionButton.enabled)
                return
            actionButton.view.setLoadtext()
            actionButton.clicked()
        }
        Keys.onReturnPressed: actionButton.press()
        Keys.onEnterPressed: actionButton.press()
    }

    // Any other button: Enter presses it as Space does.
    component PushButton: Button {
        id: pushButton
        Accessible.name: text
        Keys.onReturnPressed: pushButton.clicked()
        Keys.onEnterPressed: pushButton.clicked()
    }

    // The port dialog's content: the ports present, the port name, OK and Avbryt.
    // Enter is OK wherever the focus is, but on a button (which it presses) or on
    // a listed port (which it chooses).
    component PortSelectPopLayout: ColumnLayout {
        id: popLayout
        required property Ombrix.Menu view
        signal confirmed
        signal cancelled
        spacing: 10

        // Read when the dialog opens, and again on "Uppdatera" or F5.
        property var ports: []
        function refresh() {
            ports = view.portChoices()
            portList.currentIndex = -1 // a new model makes the first current
        }
        function focusEntry() {
            entry.forceActiveFocus()
            entry.selectAll() // typing replaces what was there
        }
        // A new dialog is made for each Ctrl+P and opened at once.
        Component.onCompleted: {
            popLayout.refresh()
            entry.selectAll() // typing replaces what was there
        }
        Keys.onPressed: event => {
            if (event.key === Qt.Key_F5) {
                popLayout.refresh()
                event.accepted = true
            } else if (event.key === Qt.Key_F1) { // the help, as behind the dialog
                popLayout.view.openHelp()
                event.accepted = true
            }
        }
        Keys.onReturnPressed: okButton.clicked()
        Keys.onEnterPressed: okButton.clicked()

        Label {
            objectName: "portInUse"
            Layout.fillWidth: true
            visible: text !== ""
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.bold: true
            property string port: popLayout.view.portInUse
            text: port === "" ? "" : "Porten " + port + " används nu. Ett nytt val gäller först när den "
                                     + "anslutningen inte längre är öppen (t.ex. när kabeln har dragits ur)."
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Portar på datorn (★ hittas automatiskt):"
        }
        ListView {
            id: portList
            objectName: "portList"
            Layout.fillWidth: true
            Layout.preferredHeight: 110
            clip: true
            model: popLayout.ports
            currentIndex: -1 // nothing chosen until the person chooses
            activeFocusOnTab: true
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }
            Accessible.role: Accessible.List
            Accessible.name: "Portar på datorn"
            delegate: ItemDelegate {
                id: portChoice
                required property var modelData
                required property int index
                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                text: (modelData.chosen ? "★ " : "") + modelData.label
                Accessible.name: text
                Accessible.description: modelData.chosen ? "Den port som hittas automatiskt" : ""
                contentItem: Label {
                    text: portChoice.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: portChoice.highlighted ? palette.highlightedText : palette.text
                }
                function choose() {
                    portList.currentIndex = index
                    entry.text = modelData.name
                    popLayout.focusEntry()
                }
                onClicked: portChoice.choose()
                Keys.onReturnPressed: portChoice.choose()
                Keys.onEnterPressed: portChoice.choose()
                Keys.onSpacePressed: portChoice.choose()
            }
            Label {
                anchors.centerIn: parent
                visible: portList.count === 0
                text: "Inga portar hittades."
            }
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Välj en port ovan eller skriv dess namn, t.ex. "
                  + (Qt.platform.os === "windows" ? "COM3" : "/dev/ttyACM0") + ".\n"
                  + "Lämna tomt för att söka automatiskt."
        }
        TextField {
            id: entry
            objectName: "portEntry"
            Layout.fillWidth: true
            focus: true
            placeholderText: Qt.platform.os === "windows" ? "COM3" : "/dev/ttyACM0"
            text: popLayout.view.manualPort
            Accessible.name: "Portnamn"
            // Enter goes on to the dialog, which confirms.
        }
        RowLayout {
            PushButton {
                objectName: "refresh"
                text: "Uppdatera"
                Accessible.description: "Läs om listan med portar (F5)"
                onClicked: popLayout.refresh()
            }
            Item {
                Layout.fillWidth: true
            }
            PushButton {
                objectName: "cancel"
                text: "Avbryt"
                Accessible.description: "Stäng utan att ändra porten (Esc)"
                onClicked: popLayout.cancelled()
            }
            PushButton {
                id: okButton
                objectName: "OKbtn"
                text: "OK"
                Accessible.description: "Använd porten"
                onClicked: {
                    popLayout.view.OKbtn(entry.text)
                    popLayout.confirmed()
                }
            }
        }
    }

    // The modal dialog opened by Ctrl+P, a new one each time. Escape, like
    // Avbryt, closes it and stores nothing.
    component PortSelectPop: Dialog {
        id: pop
        required property Ombrix.Menu view
        objectName: "PortSelectPop"
        modal: true
        focus: true
        title: "Välj port"
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 40 : 360, 460)

        // Where focus was when the dialog was asked for, to give it back, visibly,
        // when the dialog closes. A control that kept the focus while the dialog
        // was open keeps the reason it had it for, and a pop-up's reason draws no
        // focus ring: the keyboard's reason is set outright.
        property var returnFocusTo: null
        // Qt.TabFocusReason, which this Qt's qmllint does not know.
        readonly property int keyboardFocusReason: 1

        function closeme() {
            close()
        }

        onClosed: {
            if (!pop.returnFocusTo)
                return
            pop.returnFocusTo.forceActiveFocus(pop.keyboardFocusReason)
            if (pop.returnFocusTo.focusReason !== undefined)
                pop.returnFocusTo.focusReason = pop.keyboardFocusReason
        }

        contentItem: PortSelectPopLayout {
            objectName: "PortSelectPopLayout"
            view: pop.view
            onConfirmed: pop.closeme()
            onCancelled: pop.closeme()
        }
    }

    Ombrix.Menu {
        id: menu
        objectName: "Menu"
        anchors.fill: parent
        anchors.margins: 16
        // Holds the focus while no control does, so that Ctrl+P is seen from the start.
        focus: true

        // The port dialog open now, if one is.
        property var popup: null

        function openPortDialog() {
            menu.popup = portDialog.createObject(window.contentItem, {
                view: menu,
                returnFocusTo: window.activeFocusItem
            })
            menu.popup.open()
        }

        Component {
            id: portDialog
            PortSelectPop {
                id: dialog
                // A dismissed dialog is gone for good; the next Ctrl+P makes a new one.
                onClosed: {
                    if (menu.popup === dialog)
                        menu.popup = null
                    dialog.destroy()
                }
            }
        }

        // Ctrl+P, on its way up from whoever has the focus, which has seen it
        // first; it is left unaccepted for anyone above. The dialog is modal and
        // takes the keyboard as it opens, so the presses of a held key that X11
        // does not mark as repeats go to it and open no second dialog.
        Keys.onPressed: event => {
            if (event.key === Qt.Key_P && event.modifiers === Qt.ControlModifier && !event.isAutoRepeat
                    && !menu.popup)
                menu.openPortDialog()
            // F1, the help, likewise from wherever the focus is (a held key's
            // repeats too, which the view takes for the same request).
            if (event.key === Qt.Key_F1)
                menu.openHelp()
            event.accepted = false
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 10

            ActionButton {
                objectName: "checkTime"
                text: "Visa tid i låset"
                Accessible.description: "Visar låsets datum och tid"
                view: menu
                onClicked: menu.checkTime()
            }
            ActionButton {
                objectName: "checkSerial"
                text: "Visa serienummer"
                Accessible.description: "Visar låsets serienummer"
                view: menu
                onClicked: menu.checkSerial()
            }
            ActionButton {
                id: qva5
                objectName: "QVA5"
                text: "Ställ klockan: QVA530/QVA540 (UTC)"
                Accessible.description: "Ställer klockan på lås QVA530 och QVA540 till UTC"
                view: menu
                enabled: !menu.qva5Disabled
                onClicked: menu.QVA5()
            }
            ActionButton {
                id: qva186
                objectName: "QVA186"
                text: "Ställ klockan: QVA186 (lokal tid)"
                Accessible.description: "Ställer klockan på lås QVA186 till lokal tid"
                view: menu
                enabled: !menu.qva186Disabled
                onClicked: menu.QVA186()
            }
            // Scrolls when a message is longer than the area (a long port name
            // typed by hand), rather than running past the window's edge.
            ScrollView {
                id: statusArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: 120 // takes what the buttons leave, not its text's height
                Layout.topMargin: 6
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff // the text wraps
                contentWidth: availableWidth

                MyLabelWithBackground {
                    id: status
                    objectName: "status"
                    text: menu.statusText
                }
            }
            RowLayout {
                Layout.fillWidth: true
                // Where to choose the port, for someone who has not yet met a failure.
                PushButton {
                    objectName: "choosePort"
                    flat: true
                    text: "Välj port… (Ctrl+P)"
                    Accessible.description: "Öppnar fönstret där du väljer vilken port låset sitter på"
                    onClicked: menu.openPortDialog()
                }
                PushButton {
                    id: helpButton
                    objectName: "help"
                    flat: true
                    text: "Hjälp (F1)"
                    Accessible.description: "Öppnar hjälpen för Ombrix i webbläsaren"
                    onClicked: menu.openHelp()
                }
                // Turns while anything asked of the lock is unanswered, also
                // when the status already shows the answer to an earlier press.
                BusyIndicator {
                    objectName: "working"
                    running: menu.busy
                    visible: running
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    Accessible.name: "Arbetar..."
                }
                // The port in use, as the system names it.
                Label {
                    objectName: "portShown"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    text: menu.portInUse === "" ? "Ingen port öppen" : "Port: " + menu.portInUse
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
