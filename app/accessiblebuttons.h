#pragma once

// Every button of the window, as assistive technology meets it. A disabled
// button is disabled for it as well: Qt Quick 6.4 tells a screen reader that
// every item is enabled and runs a disabled button's press action when one
// asks. An enabled button's press action is a click: Qt Quick 6.4 runs it only
// where the layout handles Accessible.onPressAction, and offers none on a
// list's entries. Installed once, before the window is built.
void installAccessibleButtons();
