// The toolkit's floor: the fewest Qt Quick parts that draw what Ombrix's window
// shows (four buttons above a status label, at the same size), with no logic
// behind them. Loaded by bench/floor from beside itself, as Ombrix loads its own.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    width: 520
    height: 460
    title: "Ombrix floor"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Repeater {
            model: ["Visa tid i låset", "Visa serienummer",
                    "Ställ klockan: QVA530/QVA540 (UTC)", "Ställ klockan: QVA186 (lokal tid)"]
            Button {
                required property string modelData
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                font.pixelSize: 15
                text: modelData
            }
        }
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 6
            padding: 14
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignTop
            font.pixelSize: 15
            text: "Välkommen"
            background: Rectangle {
                color: "#eef3f6"
                border.color: "#b9c6cf"
                radius: 6
            }
        }
    }
}
