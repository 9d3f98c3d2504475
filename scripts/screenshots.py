"""Takes the README's screenshots of the window; run by scripts/screenshots.sh,
which sets the stage (a display, a session bus with the accessibility bus told a
screen reader is running, the program built).

    screenshots.py BIN_DIR DOCS_DIR

For each look it runs the program against a fresh simulated lock, chooses the
lock's port with Ctrl+P (saving the dialog with the port typed), clicks each of
the four buttons in turn and saves the window once the last clock setting is
shown. Each step waits for what it needs, read from the accessibility tree: the
button to exist, the dialog to open and close, the typed name to be in the
field, the status to show the answer. Only the first paint and the end of an
animation cannot be read there: a window is saved once two captures of it in a
row are the same.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e"))
from harness import Failure, Lock, Ombrix, check, same_pixels, wait_for, xdotool  # noqa: E402

# Light is Qt's own palette (no platform theme). Dark is what a GNOME user with
# the dark theme gets: Qt's GTK 3 platform theme reading GTK_THEME=Adwaita:dark;
# the program sees it only through the palette. GTK, loaded by that theme, would
# put an accessible application of its own, empty, on the bus under the program's
# process: NO_AT_BRIDGE keeps it off, so that the tree read is Qt's.
LOOKS = {
    "light": {},
    "dark": {"QT_QPA_PLATFORMTHEME": "gtk3", "GTK_THEME": "Adwaita:dark", "NO_AT_BRIDGE": "1"},
}

# (look, scale, the window's file, the dialog's file or None)
SHOTS = [
    ("light", 1, "main-window.png", "port-dialog.png"),
    ("light", 2, "main-window-2x.png", None),
    ("dark", 1, "main-window-dark.png", "port-dialog-dark.png"),
    ("dark", 2, "main-window-dark-2x.png", None),
]

BUTTONS = ["Visa tid i låset", "Visa serienummer", "Ställ klockan: QVA530/QVA540 (UTC)",
           "Ställ klockan: QVA186 (lokal tid)"]
WORKING = "Arbetar..."


def capture(window, path):
    subprocess.run(["import", "-window", str(window), "-strip", path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def settled_capture(window, path, folder, timeout=10):
    """Saves the window as path once two captures in a row are the same (the first
    paint done, no animation running); fails after timeout seconds."""
    previous = os.path.join(folder, "previous.png")
    current = os.path.join(folder, "current.png")
    capture(window, previous)

    def settled():
        time.sleep(0.1)
        capture(window, current)
        if same_pixels(previous, current):
            return True
        os.replace(current, previous)
        return False

    wait_for(settled, timeout, "the window did not stop changing", interval=0)
    shutil.move(current, path)


def entry_text(app):
    node = app.find("text", "Portnamn")
    if node is None:
        return None
    node.clear_cache()
    text = node.queryText()
    return text.getText(0, text.characterCount)


def named(app, name):
    """Every node in the window's accessible tree named name, whatever its role."""
    found = []

    def walk(node):
        for child in node:
            if child is None:
                continue
            if child.name == name:
                found.append(child)
            walk(child)

    walk(app.app)
    return found


def working(app):
    """Whether the busy indicator shows (the status area, named by its text, aside)."""
    status = app.find("text")
    return any("showing" in app.states(node) for node in named(app, WORKING) if node != status)


def click(app, name, scale):
    """A click on the button named name. Under QT_SCALE_FACTOR Qt gives the
    accessible positions unscaled; the window sits at the screen's top left."""
    x, y, w, h = app.box(app.button(name))
    xdotool("mousemove", (x + w // 2) * scale, (y + h // 2) * scale)
    xdotool("click", "1")


def shoot(bin_dir, docs, folder, look, scale, main, dialog):
    home = tempfile.mkdtemp(prefix="home-", dir=folder)
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        env[name] = home  # nothing remembered from an earlier run, such as a typed port
    for name in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_QUICK_CONTROLS_STYLE", "GTK_THEME",
                 "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR"):
        env.pop(name, None)
    env.update(LOOKS[look], QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=str(scale),
               # The local-time setting shows the computer's zone: the one our users have.
               TZ="Europe/Stockholm")
    lock = Lock(bin_dir, folder, env=dict(os.environ, TZ="Europe/Stockholm"))
    app = None
    try:
        app = Ombrix(bin_dir, folder, env)

        # The dialog lists the ports this machine lists, as it would for anyone; the
        # simulated lock's pseudo-terminal is not one of them, so its name is typed.
        app.key("ctrl+p")
        wait_for(lambda: app.dialogs() == 1, 10, "Ctrl+P opened no dialog")
        wait_for(lambda: entry_text(app) is not None and "focused" in app.states(app.find("text", "Portnamn")),
                 10, "the port name field has no focus")
        app.type(lock.port)
        wait_for(lambda: entry_text(app) == lock.port, 10, f"the port name field reads {entry_text(app)!r}")
        if dialog:
            settled_capture(app.window, os.path.join(docs, dialog), folder)
        app.key("Return")
        wait_for(lambda: app.dialogs() == 0, 10, "Enter did not close the dialog")

        for button in BUTTONS:
            before = app.status()
            click(app, button, scale)
            app.wait_status(lambda text, was=before: text not in (was, WORKING) and not working(app), 20,
                            f"{button} changed nothing")
        status = app.status()
        check(status.startswith("Klockan ställd till: "), f"the last clock setting shows {status!r}")
        check(named(app, f"Port: {lock.port}"), f"the window does not show Port: {lock.port}")

        # Out of the way, so that no button is drawn hovered.
        app.park_pointer()
        settled_capture(app.window, os.path.join(docs, main), folder)
        said = app.said()
        check(not [line for line in said if ".qml:" in line], "the layout warned: " + "\n".join(said))
        print(f"screenshots: {look} at {scale * 100} %: {main}" + (f", {dialog}" if dialog else ""), flush=True)
    finally:
        if app:
            app.stop()
        lock.stop()


def main():
    bin_dir, docs = sys.argv[1:3]
    folder = tempfile.mkdtemp(prefix="screenshots-")
    try:
        for look, scale, main_file, dialog_file in SHOTS:
            shoot(bin_dir, docs, folder, look, scale, main_file, dialog_file)
    except Failure as failure:
        print(f"screenshots: {failure}", file=sys.stderr)
        for name in sorted(os.listdir(folder)):
            if name.startswith("ombrix.out"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as output:
                    sys.stderr.write("".join("    ombrix: " + line for line in output))
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
