"""Takes the README's screenshots of the window; run by scripts/screenshots.sh,
which sets the stage (a display; on Linux a session bus with the accessibility
bus told a screen reader is running; under Wine a prefix with the program
installed, as scripts/e2e.sh --wine makes it).

    screenshots.py [--platform wine] BIN_DIR DOCS_DIR

On Linux, for each look it runs the program against a fresh simulated lock,
chooses the lock's port with Ctrl+P (saving the dialog with the port typed),
clicks each of the four buttons in turn and saves the window once the last
clock setting is shown. Each step waits for what it needs, read from the
accessibility tree: the button to exist, the dialog to open and close, the
typed name to be in the field, the status to show the answer. Only the first
paint and the end of an animation cannot be read there: a window is saved once
two captures of it in a row are the same.

Under Wine there is no accessibility tree: the status is read as the Wine back
end reads it (through the clipboard), and the dialog's opening, closing and
typed name are seen as the window's pixels changing and then settling.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HARNESS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e")
sys.path.insert(0, HARNESS)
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


def settled_capture(window, path, folder, timeout=20, unlike=None, gap=0.1):
    """Saves the window as path once two captures in a row, gap seconds apart, are
    the same (the first paint done, no animation running) and, with unlike, differ
    from that earlier capture (what was asked for has been drawn); fails after
    timeout seconds."""
    previous = os.path.join(folder, "previous.png")
    current = os.path.join(folder, "current.png")
    capture(window, previous)

    def settled():
        time.sleep(gap)
        capture(window, current)
        if same_pixels(previous, current) and not (unlike and same_pixels(unlike, current)):
            return True
        os.replace(current, previous)
        return False

    wait_for(settled, timeout, "the window did not settle" + (" into something new" if unlike else ""),
             interval=0)
    shutil.move(current, path)
    return path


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
        wait_for(lambda: entry_text(app) == lock.port, 10, f"the port name field never read {lock.port}")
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


# --- Under Wine ---------------------------------------------------------------------------

# Windows at 100 % and at 200 % (its dots per inch): the window's file, the dialog's or None.
WINDOWS_SHOTS = [
    (96, "windows-main-window.png", "windows-port-dialog.png"),
    (192, "windows-main-window-2x.png", None),
]


def start_wine_program(wine_stage, folder, ports):
    """ombrix.exe started, its first paint done and the keyboard its own."""
    import wine as wine_backend

    ports.begin()

    class Program(wine_backend.WineOmbrix):
        # As the back end starts it, but waiting for the first paint to settle
        # rather than for a fixed time.
        def __init__(self):
            self.wine = wine_stage
            self.output_path = os.path.join(folder, "ombrix.out")
            self.errors_path = os.path.join(folder, "ombrix.err")
            self.output = open(self.output_path, "wb")
            self.errors = open(self.errors_path, "wb")
            self.process = subprocess.Popen(
                [wine_backend.WINE10, "wine", os.path.join(wine_stage.program_dir, "ombrix.exe")],
                stdout=self.output, stderr=self.errors, env=dict(os.environ, WINEDEBUG="+pid"))
            self.window = wait_for(self._find_window, 60, "the window did not appear", interval=0.5)
            settled_capture(self.window, os.path.join(folder, "first-paint.png"), folder, gap=0.3)
            xdotool("windowfocus", "--sync", self.window)

    return Program()


def shoot_wine(wine_stage, bin_dir, docs, folder, dots, main, dialog):
    if dots != 96:
        wine_stage.set_dpi(dots)
    env = dict(os.environ, TZ="Europe/Stockholm")
    lock = Lock(bin_dir, folder, ["--serial", "7654321"], env=env)
    other = Lock(bin_dir, folder, ["--silent"], env=env)
    app = None
    try:
        # As a Swedish Windows lists them: the motherboard's port, and the lock's
        # cable (its USB chip's ids) on a port of its own.
        ports = wine_stage.ports(folder)
        ports.plug("COM1", "Kommunikationsport", other, bus="ACPI")
        ports.plug("COM3", "USB-seriell enhet", lock, ids="03eb:6124", manufacturer="Atmel Corp.")
        app = start_wine_program(wine_stage, folder, ports)
        shown = os.path.join(folder, "shown.png")
        capture(app.window, shown)

        app.key("ctrl+p")
        settled_capture(app.window, shown, folder, unlike=shown, gap=0.3)
        app.type("COM3")
        settled_capture(app.window, os.path.join(docs, dialog) if dialog else shown, folder,
                        unlike=shown, gap=0.3)
        if dialog:
            shutil.copy(os.path.join(docs, dialog), shown)
        app.key("Return")
        settled_capture(app.window, shown, folder, unlike=shown, gap=0.3)

        app.press("Ställ klockan: QVA186 (lokal tid)")
        status = app.wait_status(lambda text: text if text.startswith("Klockan ställd till: ") else None, 20,
                                 "the clock setting showed nothing")
        check(status.endswith(f"Din dator har tidszonen: {time.strftime('%z')}"),
              f"the status reads {status!r}")
        check(lock.commands()[:1] == ["LightSaveFunc=1"], f"the lock received {lock.commands()}")
        # Reading the status selected it all: a click in it takes the selection away.
        # The pointer ends in the window's corner, where it hovers over nothing.
        capture(app.window, shown)
        app._into_status()
        settled_capture(app.window, os.path.join(docs, main), folder, unlike=shown, gap=0.3)
        error = wine_stage.crashes([app])
        check(error is None, error or "")
        print(f"screenshots: Windows at {dots * 100 // 96} %: {main}" + (f", {dialog}" if dialog else ""),
              flush=True)
    finally:
        if app:
            app.stop()
        lock.stop()
        other.stop()
        if dots != 96:
            wine_stage.set_dpi(96)


def main():
    args = sys.argv[1:]
    platform = "linux"
    if args[:1] == ["--platform"]:
        platform, args = args[1], args[2:]
    bin_dir, docs = args
    folder = tempfile.mkdtemp(prefix="screenshots-")
    try:
        if platform == "wine":
            sys.path.insert(0, HARNESS)
            import wine as wine_backend
            wine_stage = wine_backend.Wine(bin_dir, folder)
            for dots, main_file, dialog_file in WINDOWS_SHOTS:
                shoot_wine(wine_stage, bin_dir, docs, folder, dots, main_file, dialog_file)
        else:
            for look, scale, main_file, dialog_file in SHOTS:
                shoot(bin_dir, docs, folder, look, scale, main_file, dialog_file)
    except Failure as failure:
        print(f"screenshots: {failure}", file=sys.stderr)
        for name in sorted(os.listdir(folder)):
            if name.startswith(("ombrix.out", "ombrix.err")):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as output:
                    sys.stderr.write("".join("    ombrix: " + line for line in output.readlines()[-40:]))
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
