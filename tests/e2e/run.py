"""The end-to-end scenarios: the real program on an X display with the
accessibility bus running, driven as a person does (scripts/e2e.sh sets the
stage and runs this).

    run.py BIN_DIR OUT_DIR [NAME...]

runs every scenario (or those whose name contains one of NAME) and ends with
the line "N passed, N failed". A failing scenario leaves, in OUT_DIR/<name>/, a
screenshot of the display, the program's output and the simulated lock's log.
A scenario marked expect_failure("...") is for a fault not yet mended: its
failure is reported (XFAIL) and not counted, and its passing is reported as
XPASS. OMBRIX_E2E_STRICT=1 runs them as any other.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

from harness import Failure, Lock, Ombrix, check, clipboard, crop, same_pixels, screenshot, wait_for, xdotool

SCENARIOS = []

QUERY_BUTTONS = ["Visa tid i låset", "Visa serienummer"]
CLOCK_BUTTONS = ["Ställ klockan: QVA530/QVA540 (UTC)", "Ställ klockan: QVA186 (lokal tid)"]
ACTIONS = QUERY_BUTTONS + CLOCK_BUTTONS
CHOOSE_PORT = "Välj port… (Ctrl+P)"
GREETING = "Tryck på ett av alternativen för att börja"
TIME_OF_DAY = re.compile(r"\d\d:\d\d:\d\d")


def scenario(rows=None, expect_failure=None):
    """A scenario; with rows ({row name: argument}), one run per row."""

    def register(function):
        for row, argument in (rows or {None: None}).items():
            name = function.__name__ + (f"[{row}]" if row else "")
            SCENARIOS.append((name, function, argument, expect_failure))
        return function

    return register


class Stage:
    """What one scenario runs: the program, and the simulated locks it talks to."""

    def __init__(self, bin_dir, folder):
        self.bin_dir = bin_dir
        self.folder = folder
        self.home = tempfile.mkdtemp(prefix="home-", dir=folder)
        self.locks = []
        self.apps = []

    def env(self):
        env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            env[name] = self.home
        env["QT_QPA_PLATFORM"] = "xcb"
        env["TZ"] = "Europe/Stockholm"
        for name in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_QUICK_CONTROLS_STYLE",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def lock(self, *args):
        lock = Lock(self.bin_dir, self.folder, args)
        self.locks.append(lock)
        return lock

    def ombrix(self):
        app = Ombrix(self.bin_dir, self.folder, self.env())
        self.apps.append(app)
        return app

    def start(self, *lock_args):
        """The program with a lock whose port has been chosen with Ctrl+P."""
        lock = self.lock(*lock_args)
        app = self.ombrix()
        app.choose_port(lock.port)
        return app, lock

    def layout_errors(self):
        """What the program said about its layout: any warning from QML is a fault."""
        said = []
        for app in self.apps:
            with open(app.output_path, encoding="utf-8", errors="replace") as output:
                said += [line for line in output if re.search(r"\.qml:\d+", line)]
        return said

    def stop(self):
        for app in self.apps:
            app.stop()
        for lock in self.locks:
            lock.stop()


def sent(lock):
    """The commands the lock received, each "Time=" without the time it carried."""
    return ["Time=" if command.startswith("Time=") else command for command in lock.commands()]


def settings_begun(lock):
    return sum(1 for command in lock.commands() if command.startswith("LightSaveFunc="))


# --- Start ---------------------------------------------------------------------------


@scenario()
def start_shows_title_greeting_and_actions(stage):
    app = stage.ombrix()
    title = subprocess.run(["xdotool", "getwindowname", str(app.window)], capture_output=True,
                           text=True).stdout.strip()
    check(title == "Ombrix 1.1.1", f"the title is {title!r}")
    check(app.status() == GREETING, f"the status reads {app.status()!r}")
    for name in ACTIONS + [CHOOSE_PORT]:
        node = app.find("push button", name)
        check(node is not None, f"no button named {name!r}")
        states = app.states(node)
        check({"enabled", "sensitive", "showing"} <= states, f"{name!r} is {sorted(states)}")


# --- Each action against the simulated lock ------------------------------------------


EACH_ACTION = {
    "time": ("Visa tid i låset", ["Time?", "Date?"], r"Tiden i låset är \d\d-\d\d-\d\d \d\d:\d\d:\d\d\n"),
    "serial": ("Visa serienummer", ["SerNo?"], r"Serienummer: 1234567$"),
    "UTC clock": (CLOCK_BUTTONS[0], ["LightSaveFunc=0", "Time=", "Time?"],
                  r"Klockan ställd till: \d\d:\d\d:\d\d\nDin dator har tidszonen: [+-]\d{4}$"),
    "local clock": (CLOCK_BUTTONS[1], ["LightSaveFunc=1", "Time=", "Time?"],
                    r"Klockan ställd till: \d\d:\d\d:\d\d\nDin dator har tidszonen: [+-]\d{4}$"),
}


@scenario(rows=EACH_ACTION)
def each_action_against_the_lock(stage, row):
    button, commands, shown = row
    app, lock = stage.start()
    app.click(app.button(button))
    app.wait_status(lambda text: re.match(shown, text), 10, f"{button!r} did not show its outcome")
    check(sent(lock) == commands, f"the lock received {lock.commands()}")


@scenario()
def every_action_against_a_lock_answering_twice(stage):
    # Each answer comes twice: every action still shows its own, one after the
    # other (in an order where no outcome reads like the one before it).
    app, lock = stage.start("--twice")
    commands = []
    for name in ("time", "UTC clock", "serial", "local clock", "time"):
        button, sent_now, shown = EACH_ACTION[name]
        app.click(app.button(button))
        app.wait_status(lambda text: re.match(shown, text), 10, f"{button!r} did not show its outcome")
        commands += sent_now
        wait_for(lambda: sent(lock) == commands, 5, f"the lock received {lock.commands()}")


# --- Ctrl+P and the port dialog ----------------------------------------------------


@scenario(rows={"Enter": "Return", "OK": "OK", "Escape": "Escape", "Avbryt": "Avbryt"})
def port_dialog_typing_and_closing(stage, how):
    lock = stage.lock()
    app = stage.ombrix()
    app.key("ctrl+p")
    wait_for(lambda: app.dialogs() == 1, 5, "Ctrl+P opened no dialog")
    check(app.find("list", "Portar på datorn") is not None, "the dialog lists no ports")
    time.sleep(0.2)
    app.type(lock.port)
    if how in ("Return", "Escape"):
        app.key(how)
    else:
        app.click(app.button(how))
    wait_for(lambda: app.dialogs() == 0, 5, f"{how} did not close the dialog")
    app.click(app.button("Visa serienummer"))
    stored = how in ("Return", "OK")
    if stored:
        app.wait_status(lambda text: text == "Serienummer: 1234567", 10, "the port typed was not used")
    else:
        app.wait_status(lambda text: text not in ("", "Arbetar...", GREETING), 10, "no outcome")
        check(lock.commands() == [], f"{how} stored the port: the lock received {lock.commands()}")


@scenario()
def a_held_ctrl_p_opens_one_dialog(stage):
    app = stage.ombrix()
    # As a person holds it: Ctrl down, P down, held while the X server repeats it, P up, Ctrl up.
    xdotool("keydown", "ctrl")
    xdotool("keydown", "p")
    time.sleep(1.8)
    xdotool("keyup", "p")
    xdotool("keyup", "ctrl")
    time.sleep(0.5)
    check(app.dialogs() == 1, f"{app.dialogs()} dialogs are open")
    app.key("Escape")
    wait_for(lambda: app.dialogs() == 0, 5, "Escape left a dialog open")
    # A new press is a new dialog.
    app.key("ctrl+p")
    wait_for(lambda: app.dialogs() == 1, 5, "a second Ctrl+P opened no dialog")


@scenario(rows={"Escape": "Escape", "Avbryt": "Avbryt", "OK": "OK"})
def focus_comes_back_visibly_from_the_dialog(stage, how):
    app = stage.ombrix()
    button = app.button(CLOCK_BUTTONS[1])
    # Tab to the button: its focus ring is drawn. That look, captured, is what must come back.
    for _ in range(8):
        if app.focused() == button.name:
            break
        app.key("Tab")
    check(app.focused() == button.name, "Tab did not reach the button")
    time.sleep(0.3)
    ringed = os.path.join(stage.folder, "with-ring.png")
    crop(app.box(button), ringed)
    app.key("ctrl+p")
    wait_for(lambda: app.dialogs() == 1, 5, "Ctrl+P opened no dialog")
    time.sleep(0.2)
    if how == "Escape":
        app.key("Escape")
    else:
        app.click(app.button(how))
        app.park_pointer()
    wait_for(lambda: app.dialogs() == 0, 5, f"{how} did not close the dialog")
    check(app.focused() == button.name, f"focus went to {app.focused()!r}")
    time.sleep(0.3)
    after = os.path.join(stage.folder, "after-dialog.png")
    crop(app.box(button), after)
    check(same_pixels(ringed, after), "the button has the focus, but no focus ring is drawn")


# --- Enter ----------------------------------------------------------------------------


@scenario(rows={name: name for name in ACTIONS})
def enter_presses_an_action_button(stage, name):
    app, lock = stage.start()
    for _ in range(8):
        if app.focused() == name:
            break
        app.key("Tab")
    check(app.focused() == name, f"Tab did not reach {name!r}")
    app.key("Return")
    app.wait_status(lambda text: text.startswith(("Tiden", "Serienummer", "Klockan")), 10,
                    f"Enter on {name!r} ran nothing")


@scenario()
def enter_on_choose_port_opens_the_dialog(stage):
    app = stage.ombrix()
    for _ in range(10):
        if app.focused() == CHOOSE_PORT:
            break
        app.key("Tab")
    check(app.focused() == CHOOSE_PORT, "Tab did not reach the port button")
    app.key("Return")
    wait_for(lambda: app.dialogs() == 1, 5, "Enter opened no dialog")


# Where the focus is in the dialog when Enter is pressed (reached by Tab from the
# entry), and whether the port typed is then used (None: the dialog stays open).
@scenario(rows={
    "entry": ("Portnamn", True),
    "Uppdatera": ("Uppdatera", None),
    "Avbryt": ("Avbryt", False),
    "OK": ("OK", True),
})
def enter_in_the_dialog(stage, row):
    target, stored = row
    lock = stage.lock()
    app = stage.ombrix()
    app.key("ctrl+p")
    wait_for(lambda: app.dialogs() == 1, 5, "Ctrl+P opened no dialog")
    time.sleep(0.2)
    app.type(lock.port)
    for _ in range(8):
        if app.focused() == target:
            break
        app.key("Tab")
    check(app.focused() == target, f"Tab did not reach {target!r}")
    app.key("Return")
    time.sleep(0.5)
    if stored is None:
        # Uppdatera reads the list again and leaves the dialog open, the text as typed.
        check(app.dialogs() == 1, "Enter on Uppdatera closed the dialog")
        check(app.focused() == "Uppdatera", "Enter on Uppdatera moved the focus")
        app.key("Escape")
    else:
        check(app.dialogs() == 0, f"Enter on {target!r} left the dialog open")
    wait_for(lambda: app.dialogs() == 0, 5, "the dialog stayed open")
    app.click(app.button("Visa serienummer"))
    if stored:
        app.wait_status(lambda text: text == "Serienummer: 1234567", 10, "the port typed was not used")
    else:
        app.wait_status(lambda text: text not in ("", "Arbetar...", GREETING), 10, "no outcome")
        check(lock.commands() == [], "the port typed was stored")


# --- The disabled state during a setting ----------------------------------------------


@scenario()
def a_setting_button_is_disabled_for_a_screen_reader(stage):
    app, lock = stage.start("--silent")  # the setting runs its full time-outs
    button = app.button(CLOCK_BUTTONS[0])
    app.click(button)
    wait_for(lambda: settings_begun(lock) == 1, 5, "the setting did not begin")
    seen = []
    while not app.status().startswith("Fel tid i enhet"):
        seen.append(app.states(button))
        check(len(seen) < 100, "the setting did not end")
        time.sleep(0.1)
    while_running = seen[:-3]  # its last moments may already be the end
    check(while_running, "the setting ended before its state could be read")
    wrong = [sorted(states) for states in while_running if "enabled" in states or "sensitive" in states]
    check(not wrong, f"while the clock was set, a screen reader read the button as {wrong[:1]}")
    wait_for(lambda: "enabled" in app.states(button), 5, "the button stayed disabled")


@scenario(rows={"mouse": "mouse", "keyboard": "keyboard", "screen reader": "screen reader"})
def presses_on_a_disabled_button_start_nothing(stage, how):
    app, lock = stage.start("--silent")
    button = app.button(CLOCK_BUTTONS[0])
    app.click(button)
    wait_for(lambda: settings_begun(lock) == 1, 5, "the setting did not begin")
    for _ in range(3):
        if how == "mouse":
            app.click(button)
        elif how == "keyboard":
            app.key("space", "Return")
        else:
            try:
                app.screen_press(button)
            except Failure:
                pass  # a disabled button may offer no press at all
        time.sleep(0.2)
    app.wait_status(lambda text: text.startswith("Fel tid i enhet"), 10, "the setting did not end")
    time.sleep(1.5)
    check(settings_begun(lock) == 1, f"presses by {how} started {settings_begun(lock) - 1} more settings")


# --- Copying the status ------------------------------------------------------------------


@scenario()
def the_status_can_be_copied(stage):
    app, lock = stage.start("--serial", "7654321")
    app.click(app.button("Visa serienummer"))
    app.wait_status(lambda text: text == "Serienummer: 7654321", 10, "no serial number")
    app.click(app.find("text"))
    app.key("ctrl+a", "ctrl+c")
    wait_for(lambda: clipboard() == "Serienummer: 7654321", 5, f"the clipboard holds {clipboard()!r}")


# --- Faults of the cable and the lock -----------------------------------------------------


@scenario()
def a_cable_pulled_while_idle(stage):
    app, lock = stage.start()
    app.click(app.button("Visa serienummer"))
    app.wait_status(lambda text: text == "Serienummer: 1234567", 10, "no serial number")
    lock.pull_cable()
    app.click(app.button("Visa serienummer"))
    # The loss is told when the next exchange meets it; or, had the system already
    # reported the port gone, the port is opened anew and cannot be.
    gone = ("Anslutningen till låset bröts.", f"Kunde inte ansluta till enheten på {lock.port}.")
    app.wait_status(lambda text: text.startswith(gone), 10, "the loss was not told")
    # Another lock on another port: chosen, then reached.
    other = stage.lock("--serial", "555")
    app.choose_port(other.port)
    app.click(app.button("Visa serienummer"))
    app.wait_status(lambda text: text == "Serienummer: 555", 10, "the new lock was not reached")


@scenario(rows={"query": "Visa tid i låset", "clock setting": CLOCK_BUTTONS[1]})
def a_cable_pulled_in_the_middle_of_an_exchange(stage, button):
    app, lock = stage.start("--delay", "1500")
    app.click(app.button(button))
    wait_for(lambda: lock.commands(), 5, "nothing reached the lock")
    time.sleep(0.3)
    lock.pull_cable()
    app.wait_status(lambda text: text.startswith("Anslutningen till låset bröts."), 10, "the loss was not told")
    wait_for(lambda: "enabled" in app.states(app.button(CLOCK_BUTTONS[1])), 5, "a button stayed disabled")


@scenario(rows={
    "time": ("Visa tid i låset", r"Tiden i låset är\s*\n"),
    "serial": ("Visa serienummer", r"Kunde inte läsa serienumret.\n"),
    "clock": (CLOCK_BUTTONS[0], r"Fel tid i enhet$"),
})
def a_silent_lock(stage, row):
    button, shown = row
    app, lock = stage.start("--silent")
    began = time.monotonic()
    app.click(app.button(button))
    app.wait_status(lambda text: re.match(shown, text), 12, "no outcome for a silent lock")
    took = time.monotonic() - began
    check(took < 8, f"it took {took:.1f} s")


# --- Closing --------------------------------------------------------------------------------


@scenario()
def closing_during_a_setting_lets_it_finish(stage):
    app, lock = stage.start("--delay", "400")
    app.click(app.button(CLOCK_BUTTONS[1]))
    wait_for(lambda: lock.commands(), 5, "the setting did not begin")
    app.close()
    code = app.wait_exit(20)
    check(code == 0, f"the program ended with {code}")
    check(sent(lock) == ["LightSaveFunc=1", "Time=", "Time?"], f"the lock received {lock.commands()}")


@scenario()
def closing_during_a_query_ends_when_it_ends(stage):
    app, lock = stage.start("--silent")  # asleep: the query waits its full deadlines
    app.click(app.button("Visa tid i låset"))
    time.sleep(0.5)
    app.close()
    # Nothing more happens on the display; the query ends within its deadlines.
    code = app.wait_exit(9)
    check(code is not None, "the window was still open 9 s after it was closed")
    check(code == 0, f"the program ended with {code}")


@scenario()
def a_press_during_a_query_runs_after_it(stage):
    app, lock = stage.start("--silent")
    app.click(app.button("Visa tid i låset"))
    time.sleep(0.5)
    app.click(app.button("Visa serienummer"))
    wait_for(lambda: "SerNo?" in lock.commands(), 10, "the second press did not run after the first")


@scenario()
def a_screen_readers_press_returns_at_once(stage):
    app, lock = stage.start("--silent")
    took = app.screen_press(app.button("Visa tid i låset"))
    check(took < 1, f"the press took {took:.1f} s to return")
    app.wait_status(lambda text: text.startswith("Tiden i låset är"), 10, "the press ran nothing")


# --- The runner -------------------------------------------------------------------------


def main():
    bin_dir, out_dir, *wanted = sys.argv[1:]
    strict = os.environ.get("OMBRIX_E2E_STRICT") == "1"
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    passed = failed = expected = 0
    began = time.monotonic()
    for name, function, argument, expect_failure in SCENARIOS:
        if wanted and not any(w in name for w in wanted):
            continue
        folder = os.path.join(out_dir, re.sub(r"[^\w.-]+", "_", name).strip("_"))
        os.makedirs(folder)
        stage = Stage(bin_dir, folder)
        started = time.monotonic()
        error = None
        try:
            function(stage) if argument is None else function(stage, argument)
        except Failure as failure:
            error = str(failure)
        except Exception:
            error = traceback.format_exc().strip()
        if not error and stage.layout_errors():
            error = "the layout warned: " + "".join(stage.layout_errors()[:3]).strip()
        if error:
            screenshot(os.path.join(folder, "screen.png"))
        stage.stop()
        took = f"{time.monotonic() - started:.1f} s"
        marked = expect_failure and not strict
        if error and marked:
            expected += 1
            print(f"XFAIL {name} ({took}): {error} [expected: {expect_failure}]", flush=True)
        elif error:
            failed += 1
            print(f"FAIL  {name} ({took}): {error}\n      (screenshot and output in {folder})", flush=True)
        elif marked:
            # Counted as passed: a fault mended by chance of timing must not fail the run.
            passed += 1
            print(f"XPASS {name} ({took}): passed; once it always does, take away its expect_failure mark",
                  flush=True)
        else:
            passed += 1
            print(f"PASS  {name} ({took})", flush=True)
        if not error and not marked:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            shutil.rmtree(stage.home, ignore_errors=True)
    print(f"({expected} expected to fail; {time.monotonic() - began:.0f} s in all)")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
