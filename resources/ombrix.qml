// The layout of Ombrix's window. The program loads this file from beside itself
// at start; the window's title and icon are the program's to set.
//
// What the program relies on: the root is a window holding an Ombrix.Menu; a
// label shows menu.statusText (several lines); controls call menu.checkTime(),
// menu.checkSerial(), menu.QVA5() and menu.QVA186(), the last two with the
// objectNames "QVA5" and "QVA186" and disabled while menu.qva5Disabled or
// menu.qva186Disabled; menu.portDialogComponent makes the Ctrl+P dialog, whose
// OK calls menu.OKbtn() with the entered text. Every part that needs the view
// is given it as its required property `view`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ombrix as Ombrix

ApplicationWindow {
    id: window
    width: 520
    height: 460
    // Small enough for a crowded counter, large enough that the longest message
    // (a failed connection, five lines) fits without being cut.
    minimumWidth: 440
    minimumHeight: 440

    // A label that draws its own background: the status area.
    component MyLabelWithBackground: Label {
        // Text from the lock or from a person is shown as it is, never as markup.
        textFormat: Text.PlainText
        padding: 14
        verticalAlignment: Text.AlignTop
        font.pixelSize: 15
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        color: "#1d2a33"
        background: Rectangle {
            color: "#eef3f6"
            border.color: "#b9c6cf"
            radius: 6
        }
    }

    // A button of the main view: says it is working as soon as it is pressed
    // (and takes that back when the press ends without a click), and answers a
    // screen reader's press as it answers a click, unless it is disabled.
    component ActionButton: Button {
        id: actionButton
        required property Ombrix.Menu view
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        font.pixelSize: 15
        onPressed: view.setLoadtext()
        onCanceled: view.cancelLoadtext()
        Accessible.onPressAction: {
            if (!actionButton.enabled)
                return
            actionButton.view.setLoadtext()
            actionButton.clicked()
        }
    }

    // The port dialog's content: the port name and OK.
    component PortSelectPopLayout: ColumnLayout {
        id: popLayout
        required property Ombrix.Menu view
        signal confirmed
        spacing: 10

        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Ange vilken port låset sitter på, t.ex. COM3.\nLämna tomt för att söka automatiskt."
        }
        TextField {
            id: entry
            objectName: "portEntry"
            Layout.fillWidth: true
            focus: true
            placeholderText: "COM3"
            text: popLayout.view.manualPort
            Accessible.name: "Portnamn"
            onAccepted: okButton.clicked()
        }
        RowLayout {
            Item {
                Layout.fillWidth: true
            }
            Button {
                id: okButton
                objectName: "OKbtn"
                text: "OK"
                Accessible.name: "OK, använd porten"
                Accessible.onPressAction: okButton.clicked()
                onClicked: {
                    popLayout.view.OKbtn(entry.text)
                    popLayout.confirmed()
                }
            }
        }
    }

    // The modal dialog opened by Ctrl+P; the view makes a new one each time.
    component PortSelectPop: Dialog {
        id: pop
        required property Ombrix.Menu view
        objectName: "PortSelectPop"
        modal: true
        focus: true
        title: "Välj port manuellt"
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 40 : 360, 380)

        function closeme() {
            close()
        }

        contentItem: PortSelectPopLayout {
            objectName: "PortSelectPopLayout"
            view: pop.view
            onConfirmed: pop.closeme()
        }
    }

    Ombrix.Menu {
        id: menu
        objectName: "Menu"
        anchors.fill: parent
        anchors.margins: 16
        // The view gives the dialog itself as its view.
        portDialogComponent: Component {
            PortSelectPop { }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 10

            ActionButton {
                objectName: "checkTime"
                text: "Visa tid i låset"
                Accessible.name: "Visa låsets datum och tid"
                view: menu
                onClicked: menu.checkTime()
            }
            ActionButton {
                objectName: "checkSerial"
                text: "Visa serienummer"
                Accessible.name: "Visa låsets serienummer"
                view: menu
                onClicked: menu.checkSerial()
            }
            ActionButton {
                id: qva5
                objectName: "QVA5"
                text: "Ställ klockan: QVA530/QVA540 (UTC)"
                Accessible.name: "Ställ klockan på lås QVA530 och QVA540 till UTC"
                view: menu
                enabled: !menu.qva5Disabled
                onClicked: menu.QVA5()
            }
            ActionButton {
                id: qva186
                objectName: "QVA186"
                text: "Ställ klockan: QVA186 (lokal tid)"
                Accessible.name: "Ställ klockan på lås QVA186 till lokal tid"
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
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                contentHeight: status.implicitHeight
                clip: true

                MyLabelWithBackground {
                    id: status
                    objectName: "status"
                    width: statusArea.availableWidth
                    height: Math.max(implicitHeight, statusArea.availableHeight)
                    text: menu.statusText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
