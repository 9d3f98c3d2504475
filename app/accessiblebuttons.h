#pragma once

// Makes a disabled button disabled for assistive technology as well: Qt Quick
// 6.4 tells a screen reader that every item is enabled and runs a disabled
// button's press action when one asks. Installed once, before the window is built.
void installAccessibleButtons();
