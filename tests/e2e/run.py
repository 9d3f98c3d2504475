"""The end-to-end scenarios: the real program on an X display with the
accessibility bus running, driven as a person does (scripts/e2e.sh sets the
stage and runs this).

    run.py [--platform linux|wine] BIN_DIR OUT_DIR [NAME...]

runs every scenario for the platform (Linux, the default, or the Windows build
under Wine; or those whose name contains one of NAME) and ends with the line
"N passed, N failed". A scenario that needs what only AT-SPI gives runs on
Linux only; the others read the same on both, through the platform's back end
(harness.Linux, wine.Wine). The discovery scenarios print, for each step, the
ports the platform listed, the port the program opened and the status it
showed, and a table of them all ends the log. A scenario that cannot run here (the fake ports
need root) says SKIP and is not counted. A failing scenario leaves, in
OUT_DIR/<name>/, a screenshot of the display, the program's output and the
simulated lock's log.
A scenario marked expect_failure("...") is for a fault not yet mended: its
failure is reported (XFAIL) and not counted, and its passing is reported as
XPASS. OMBRIX_E2E_STRICT=1 runs them as any other.
"""

import contextlib
import copy
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse
import zoneinfo

from harness import (Failure, Linux, Lock, Skip, check, clipboard, crop, same_pixels, screenshot, wait_for,
                     xdotool)

SCENARIOS = []

QUERY_BUTTONS = ["Visa tid i låset", "Visa serienummer"]
CLOCK_BUTTONS = ["Ställ klockan: QVA530/QVA540 (UTC)", "Ställ klockan: QVA186 (lokal tid)"]
ACTIONS = QUERY_BUTTONS + CLOCK_BUTTONS
CHOOSE_PORT = "Välj port… (Ctrl+P)"
GREETING = "Tryck på ett av alternativen för att börja"
TIME_OF_DAY = re.compile(r"\d\d:\d\d:\d\d")


def scenario(rows=None, expect_failure=None, platforms=("linux",)):
    """A scenario; with rows ({row name: argument}), one run per row. A row whose
    argument is a dict with "platforms" runs only there."""

    def register(function):
        for row, argument in (rows or {None: None}).items():
            name = function.__name__ + (f"[{row}]" if row else "")
            where = argument.get("platforms", platforms) if isinstance(argument, dict) else platforms
            SCENARIOS.append((name, function, argument, expect_failure, where))
        return function

    return register


class Stage:
    """What one scenario runs: the program, and the simulated locks it talks to,
    through the platform's back end."""

    def __init__(self, backend, folder):
        self.backend = backend  # harness.Linux or wine.Wine
        self.platform = backend.platform
        self.folder = folder
        self.home = tempfile.mkdtemp(prefix="home-", dir=folder)
        self.path = None  # the program's PATH, where a scenario gives it one
        self.locks = []
        self.apps = []
        self.steps = []  # what a discovery scenario saw: (ports listed, port opened, status)
        self.statuses = []  # every status read, with what it should have read: (action, read, expected)
        self._ports = None

    def env(self):
        """The Linux program's environment."""
        env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            env[name] = self.home
        env["QT_QPA_PLATFORM"] = "xcb"
        env["TZ"] = "Europe/Stockholm"
        for name in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_QUICK_CONTROLS_STYLE",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        if self.path is not None:
            env["PATH"] = self.path
            env.pop("BROWSER", None)  # no browser but what the scenario's PATH holds
        return env

    def lock(self, *args):
        # In the program's time zone, so that it reads a local time as the program does.
        lock = Lock(self.backend.bin_dir, self.folder, args, env=dict(os.environ, TZ="Europe/Stockholm"))
        self.locks.append(lock)
        return lock

    def ombrix(self, args=(), program_dir=None):
        """The program, started with args on its command line (Linux only; from
        program_dir, a copy of it elsewhere, where given)."""
        app = self.backend.program(self.folder, self._ports, self.env(), args, program_dir)
        self.apps.append(app)
        return app

    def ports(self):
        """The platform's own port list, which the scenario fills (before the program starts)."""
        if self._ports is None:
            self._ports = self.backend.ports(self.folder)
        return self._ports

    def listed(self):
        return self._ports.listed()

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
    """How many settings began: each with the time asked first (a lock not
    heard lately: a silent lock hears nothing more of it), or with its
    LightSaveFunc= (a lock heard a moment ago). For a run of settings alone."""
    commands = sent(lock)
    asked_first = [i for i, command in enumerate(commands)
                   if command == "Time?" and (i == 0 or commands[i - 1] != "Time=")]
    return len(asked_first) + sum(1 for i, command in enumerate(commands)
                                  if command.startswith("LightSaveFunc=") and i - 1 not in asked_first)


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


# Qt's own options on the command line, as a session manager restoring the
# session passes them, or a person: the window is the same for a screen reader,
# and a press by one works.
@scenario(rows={
    "-session": ["-session", "10d2a3c4e5f6000171234567890000000010"],
    "-platform xcb -reverse": ["-platform", "xcb", "-reverse"],
})
def started_with_qt_options(stage, args):
    lock = stage.lock()
    app = stage.ombrix(args)
    for name in ACTIONS + [CHOOSE_PORT]:
        check(app.find("push button", name) is not None, f"a screen reader sees no button {name!r}")
    app.choose_port(lock.port)
    app.screen_press(app.button("Visa serienummer"))
    app.wait_status(lambda text: text == "Serienummer: 1234567", 10, "the press ran nothing")


# --- Each action against the simulated lock ------------------------------------------


EACH_ACTION = {
    "time": ("Visa tid i låset", ["Time?", "Date?"], r"Tiden i låset är \d\d-\d\d-\d\d \d\d:\d\d:\d\d\n"),
    "serial": ("Visa serienummer", ["SerNo?"], r"Serienummer: 1234567$"),
    # A setting on a port just opened asks the lock the time first.
    "UTC clock": (CLOCK_BUTTONS[0], ["Time?", "LightSaveFunc=0", "Time=", "Time?"],
                  r"Klockan ställd till: \d\d:\d\d:\d\d\nDin dator har tidszonen: [+-]\d{4}$"),
    "local clock": (CLOCK_BUTTONS[1], ["Time?", "LightSaveFunc=1", "Time=", "Time?"],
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
        if commands and sent_now[0] == "Time?" and sent_now[1].startswith("LightSaveFunc="):
            sent_now = sent_now[1:]  # heard a moment ago: no need to ask the time first
        app.click(app.button(button))
        app.wait_status(lambda text: re.match(shown, text), 10, f"{button!r} did not show its outcome")
        commands += sent_now
        wait_for(lambda: sent(lock) == commands, 5, f"the lock received {lock.commands()}")


# --- Ctrl+P and the port dialog ----------------------------------------------------


@scenario(rows={"Enter": "Return", "OK": "OK", "Escape": "Escape", "Avbryt": "Avbryt"})
def port_dialog_typing_and_closing(stage, how):
    lock = stage.lock()
    app = stage.ombrix()
    app.open_port_dialog()
    check(app.find("list", "Portar på datorn") is not None, "the dialog lists no ports")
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
    app.tab_to(button.name, 8)
    time.sleep(0.3)
    ringed = os.path.join(stage.folder, "with-ring.png")
    crop(app.box(button), ringed)
    app.open_port_dialog()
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
    app.tab_to(name, 8)
    app.key("Return")
    app.wait_status(lambda text: text.startswith(("Tiden", "Serienummer", "Klockan")), 10,
                    f"Enter on {name!r} ran nothing")


@scenario()
def enter_on_choose_port_opens_the_dialog(stage):
    app = stage.ombrix()
    app.tab_to(CHOOSE_PORT, 10)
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
    app.open_port_dialog()
    app.type(lock.port)
    app.tab_to(target, 8)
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


# --- Every control, by a click and by a screen reader ------------------------------------
#
# Each control of the window and of the port dialog is pressed as a person clicks
# it and as a screen reader presses it (the control's press action through AT-SPI,
# which is how Orca activates it): both must do the same.


def press(app, node, how):
    if how == "click":
        app.click(node)
        app.park_pointer()
    else:
        app.screen_press(node)


def open_dialog_typed(app, text):
    app.type_in_port_dialog(text)


def entry_text(app):
    node = app.find("text", "Portnamn")
    node.clear_cache()
    text = node.queryText()
    return text.getText(0, text.characterCount)


def listed_ports(app):
    return [node.name for node in app.all("list item")]


def presses_an_action(name):
    button, commands, shown = EACH_ACTION[name]

    def run(stage, how):
        # The lock answers late: "Arbetar..." shows from the press until the answer.
        app, lock = stage.start("--delay", "500")
        press(app, app.button(button), how)
        app.wait_status(lambda text: text == "Arbetar...", 1, f"{button!r} did not say it was working")
        app.wait_status(lambda text: re.match(shown, text), 10, f"{button!r} did not show its outcome")
        check(sent(lock) == commands, f"the lock received {lock.commands()}")
    return run


def presses_choose_port(stage, how):
    app = stage.ombrix()
    press(app, app.button(CHOOSE_PORT), how)
    wait_for(lambda: app.dialogs() == 1, 5, "no dialog opened")


def presses_a_listed_port(stage, how):
    # Choosing a listed port puts its name in the entry, which Enter then stores.
    ports = stage.ports()
    ports.plug("ttyUSB0", "USB Serial Port", stage.lock("--silent"))
    ports.plug("ttyACM0", "AT91 USB to Serial Converter", stage.lock("--serial", LOCK_SERIAL))
    app = stage.ombrix()
    open_dialog_typed(app, "/dev/typed")
    item = wait_for(lambda: [node for node in app.all("list item") if "ttyACM0" in node.name], 5,
                    f"the lock's port is not listed: {listed_ports(app)}")[0]
    press(app, item, how)
    wait_for(lambda: entry_text(app) == "/dev/ttyACM0", 5, f"the entry reads {entry_text(app)!r}")
    check(app.focused() == "Portnamn", f"the focus is on {app.focused()!r}, not the entry")
    app.key("Return")
    wait_for(lambda: app.dialogs() == 0, 5, "Enter did not close the dialog")
    app.click(app.button("Visa serienummer"))
    app.wait_status(lambda text: text == SERIAL_SHOWN, 10, "the port chosen was not used")


def presses_uppdatera(stage, how):
    # A port plugged in while the dialog is open is listed once the list is read again.
    ports = stage.ports()
    ports.plug("ttyACM0", "AT91 USB to Serial Converter", stage.lock("--serial", LOCK_SERIAL))
    app = stage.ombrix()
    open_dialog_typed(app, "/dev/typed")
    first = wait_for(lambda: listed_ports(app), 5, "no port is listed")
    ports.plug("ttyUSB0", "USB Serial Port", stage.lock("--silent"))
    time.sleep(0.3)
    check(listed_ports(app) == first, f"the list changed by itself: {listed_ports(app)}")
    press(app, app.button("Uppdatera"), how)
    wait_for(lambda: len(listed_ports(app)) == len(first) + 1, 5, f"the list was not read again: {listed_ports(app)}")
    check(app.dialogs() == 1, "the dialog closed")
    check(entry_text(app) == "/dev/typed", f"the entry reads {entry_text(app)!r}")


def presses_a_dialog_button(button, outcome, stored):
    """The dialog's Avbryt or OK, with the lock's port typed: the dialog closes,
    and the port is used (OK) or not (Avbryt)."""
    def run(stage, how):
        lock = stage.lock()
        app = stage.ombrix()
        open_dialog_typed(app, lock.port)
        press(app, app.button(button), how)
        wait_for(lambda: app.dialogs() == 0, 5, "the dialog stayed open")
        app.click(app.button("Visa serienummer"))
        app.wait_status(outcome, 10, f"{button}: no outcome, or not the one expected")
        check((lock.commands() != []) == stored, f"{button}: the lock received {lock.commands()}")
    return run


presses_avbryt = presses_a_dialog_button(
    "Avbryt", lambda text: text not in ("", "Arbetar...", GREETING), stored=False)
presses_ok = presses_a_dialog_button("OK", lambda text: text == "Serienummer: 1234567", stored=True)


def presses_help(stage, how):
    app, log = with_help_handler(stage)
    press(app, app.button(HELP), how)
    wait_for(lambda: opened(log), 15, "nothing was handed to the system's handler")
    time.sleep(1.5)  # a second opening, if one were on its way
    check(len(opened(log)) == 1 and names_page(opened(log)[0], help_page(stage)),
          f"the handler was given {opened(log)}")


# What a press of each control does, whoever presses it.
EVERY_CONTROL = {
    "Visa tid i låset": presses_an_action("time"),
    "Visa serienummer": presses_an_action("serial"),
    "QVA530/QVA540": presses_an_action("UTC clock"),
    "QVA186": presses_an_action("local clock"),
    "Välj port…": presses_choose_port,
    "a listed port": presses_a_listed_port,
    "Uppdatera": presses_uppdatera,
    "Avbryt": presses_avbryt,
    "OK": presses_ok,
    "Hjälp (F1)": presses_help,
}


@scenario(rows={f"{control}, {how}": (control, how)
                for control in EVERY_CONTROL for how in ("click", "screen reader")})
def every_control_pressed(stage, row):
    control, how = row
    EVERY_CONTROL[control](stage, how)


# --- The disabled state during a setting ----------------------------------------------


@scenario()
def a_setting_button_is_disabled_for_a_screen_reader(stage):
    app, lock = stage.start("--silent")  # the setting waits its full time for the lock's time
    button = app.button(CLOCK_BUTTONS[0])
    app.click(button)
    wait_for(lambda: settings_begun(lock) == 1, 5, "the setting did not begin")
    seen = []
    while not app.status().startswith(NOT_SET):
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
    # A lock that answers 0.5 s late: the setting (the time asked first, the
    # wait for the second, the set commands, the read-back) runs for seconds.
    app, lock = stage.start("--delay", "500")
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
    app.wait_status(lambda text: text.startswith(("Klockan ställd till: ", NOT_SET)), 10, "the setting did not end")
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
    "clock": (CLOCK_BUTTONS[0], r"Låset svarade inte, så klockan ställdes inte\.\n"
                                r"Väck låset med en knapptryckning och tryck på samma knapp igen\.$"),
})
def a_silent_lock(stage, row):
    button, shown = row
    app, lock = stage.start("--silent")
    began = time.monotonic()
    app.click(app.button(button))
    app.wait_status(lambda text: re.match(shown, text), 12, "no outcome for a silent lock")
    took = time.monotonic() - began
    check(took < 8, f"it took {took:.1f} s")


# --- The lock's clock against the computer's ---------------------------------------------
#
# "Visa tid i låset" says, on a fourth line, which clock the lock keeps: the
# computer's UTC (QVA530/QVA540) or its local time (QVA186), in the users' zone,
# Europe/Stockholm. What it must say is worked out here from the lock's date and
# time as the status shows them and the computer's clock from the press to the
# reading of the status (the lock answered somewhere in between).


def clock_difference(seconds):
    """How the program words a difference: "på sekunden", "3 s före", "1 h 0 min 3 s efter"."""
    if seconds == 0:
        return "på sekunden"
    days, rest = divmod(abs(seconds), 86400)
    hours, rest = divmod(rest, 3600)
    minutes, secs = divmod(rest, 60)
    parts = [f"{days} dygn"] if days else []
    parts += [f"{hours} h"] if days or hours else []
    parts += [f"{minutes} min"] if days or hours or minutes else []
    return " ".join(parts + [f"{secs} s", "före" if seconds > 0 else "efter"])


def fourth_line(date, time_of_day, utc):
    """The fourth line for the lock's date and time when the computer's clock read utc
    (an aware datetime, whole seconds); None where there is none."""
    found = re.fullmatch(r"(\d\d):(\d\d):(\d\d)", time_of_day)
    try:
        lock_time = datetime.time(*map(int, found.groups())) if found else None
    except ValueError:
        lock_time = None
    if lock_time is None:
        return None
    written = re.fullmatch(r"(\d{4}|\d\d)-(\d\d)-(\d\d)", date)
    lock_date = None
    if written:
        try:
            lock_date = datetime.date(int(written[1]) + (2000 if len(written[1]) == 2 else 0),
                                      int(written[2]), int(written[3]))
        except ValueError:
            pass
    local = utc.astimezone(zoneinfo.ZoneInfo(ZONE))
    check(local.utcoffset(), f"local time in {ZONE} is UTC")

    def offsets(computer):
        face = computer.replace(tzinfo=None)
        total = int((datetime.datetime.combine(lock_date or face.date(), lock_time) - face).total_seconds())
        of_day = total % 86400
        of_day -= 86400 if of_day > 43200 else 0
        return (total if lock_date else of_day), of_day

    def right_date(computer, of_day):
        face = computer.replace(tzinfo=None) + datetime.timedelta(seconds=of_day)
        return face.strftime("%y-%m-%d" if len(written[1]) == 2 else "%Y-%m-%d")

    (from_utc, utc_of_day), (from_local, local_of_day) = offsets(utc), offsets(local)
    set_it = "Ställ klockan med knappen för låsets typ."
    if abs(from_utc) <= 1:
        return f"Låset går på UTC ({clock_difference(from_utc)}): rätt för QVA530/QVA540, fel för QVA186."
    if abs(from_local) <= 1:
        return f"Låset går på lokal tid ({clock_difference(from_local)}): rätt för QVA186, fel för QVA530/QVA540."
    if lock_date and abs(utc_of_day) <= 1:
        return f"Låset går på UTC men har fel datum: det ska vara {right_date(utc, utc_of_day)}. {set_it}"
    if lock_date and abs(local_of_day) <= 1:
        return f"Låset går på lokal tid men har fel datum: det ska vara {right_date(local, local_of_day)}. {set_it}"
    return (f"Låset går varken på UTC eller lokal tid: {clock_difference(from_utc)} UTC och "
            f"{clock_difference(from_local)} lokal tid. {set_it}")


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def reads_the_lock_time(stage, app, action, says=None, most=15):
    """"Visa tid i låset" pressed: the status must read the lock's date and time, the
    two notes and the fourth line that compares them with the computer's clock (none
    where the lock gave no time), and that line must begin with says, where given."""
    before = utc_now().replace(microsecond=0)
    app.press("Visa tid i låset")
    try:
        read = app.wait_status(lambda text: text if text.startswith("Tiden i låset är ") else None, most, "")
    except Failure:
        read = app.status()
    after = utc_now()
    lines = read.split("\n")
    shown = re.fullmatch(r"Tiden i låset är (\S*) (\S*)", lines[0])
    expected = set()
    if shown:
        moment = before
        while moment <= after:
            expected.add(fourth_line(shown[1], shown[2], moment))
            moment += datetime.timedelta(seconds=1)
    fourth = lines[3] if len(lines) == 4 else None
    good = (shown is not None and "\n".join(lines[1:3]) == NOTES and len(lines) in (3, 4)
            and fourth in expected and (says is None or (fourth or "").startswith(says)))
    stage.statuses.append((action, read, read if good else f"{lines[0]}\n{NOTES}\n{' or '.join(map(str, expected))}"))
    check(good, f"after {action!r} the status reads {read!r}; its fourth line should be one of {expected}"
          + (f", beginning {says!r}" if says else ""))


def started_with_lock(stage, *lock_args):
    """The program with a lock chosen with Ctrl+P: its pseudo-terminal on Linux, COM1 under Wine."""
    lock = stage.lock(*lock_args)
    port = lock.port
    if stage.platform == "wine":
        port = "COM1"
        stage.ports().wire(port, lock)
    app = stage.ombrix()
    app.choose_port(port)
    return app, lock


def press_reads(stage, app, button, action, pattern, most=15):
    """A press whose status must match pattern, whole."""
    app.press(button)
    try:
        read = app.wait_status(lambda text: text if re.fullmatch(pattern, text) else None, most, "")
    except Failure:
        read = app.status()
    good = re.fullmatch(pattern, read) is not None
    stage.statuses.append((action, read, read if good else pattern))
    check(good, f"after {action!r} the status reads {read!r}, not {pattern!r}")


ON_UTC = "Låset går på UTC ("
ON_LOCAL = "Låset går på lokal tid ("
ON_NEITHER = "Låset går varken på UTC eller lokal tid: "
NOT_SET = "Låset svarade inte, så klockan ställdes inte.\nVäck låset med en knapptryckning och tryck på samma knapp igen."
CLOCK_SET = r"Klockan ställd till: \d\d:\d\d:\d\d\nDin dator har tidszonen: \+0[12]00"


# The simulated lock keeps the computer's UTC until it is set (or, with
# --local-time, its local time); --offset puts it ahead by as much.
@scenario(platforms=("linux", "wine"), rows={
    "a lock on UTC, set for QVA186, then asleep": "UTC",
    "a lock on local time": "local",
    "a lock 3 min ahead": "ahead",
})
def the_lock_time_says_which_clock_the_lock_keeps(stage, row):
    if row == "UTC":
        app, lock = started_with_lock(stage)
        reads_the_lock_time(stage, app, "Visa tid i låset, a lock on UTC", ON_UTC)
        press_reads(stage, app, CLOCK_BUTTONS[1], "Ställ klockan: QVA186", CLOCK_SET)
        reads_the_lock_time(stage, app, "Visa tid i låset, after QVA186", ON_LOCAL)
        lock.process.send_signal(signal.SIGUSR1)  # asleep: nothing answered
        # Heard a moment ago, the lock is sent the set commands; whether it
        # was asked the time first or not, it answers nothing, and that is said.
        press_reads(stage, app, CLOCK_BUTTONS[0], "Ställ klockan: QVA530/QVA540, the lock asleep",
                    re.escape(f"Fel tid i enhet\nLåset svarade inte. {CHECK_CABLE}") + "|" + re.escape(NOT_SET))
        press_reads(stage, app, "Visa tid i låset", "Visa tid i låset, the lock asleep",
                    re.escape(f"Tiden i låset är  \n{NOTES}"))
    elif row == "local":
        app, lock = started_with_lock(stage, "--local-time")
        reads_the_lock_time(stage, app, "Visa tid i låset, a lock on local time", ON_LOCAL)
    else:
        app, lock = started_with_lock(stage, "--offset", "180000")
        reads_the_lock_time(stage, app, "Visa tid i låset, a lock 3 min ahead of UTC", ON_NEITHER)
        # It answers, and wrongly: the setting says no more than that.
        press_reads(stage, app, CLOCK_BUTTONS[0], "Ställ klockan: QVA530/QVA540, the lock 3 min ahead",
                    "Fel tid i enhet")
        reads_the_lock_time(stage, app, "Visa tid i låset, set and still 3 min ahead", ON_NEITHER)


# --- Closing --------------------------------------------------------------------------------


@scenario()
def closing_during_a_setting_lets_it_finish(stage):
    app, lock = stage.start("--delay", "400")
    app.click(app.button(CLOCK_BUTTONS[1]))
    wait_for(lambda: "LightSaveFunc=1" in lock.commands(), 5, "the setting did not begin to set")
    app.close()
    code = app.wait_exit(20)
    check(code == 0, f"the program ended with {code}")
    check(sent(lock) == ["Time?", "LightSaveFunc=1", "Time=", "Time?"], f"the lock received {lock.commands()}")


@scenario()
def closing_during_a_query_gives_it_up(stage):
    # A lock that drips its answer keeps a query reading for seconds; the query
    # changes nothing in the lock, so closing gives it up and frees the port.
    app, lock = stage.start("--drip", "300")
    app.click(app.button("Visa tid i låset"))
    wait_for(lambda: lock.commands(), 5, "the query did not begin")
    time.sleep(0.5)
    closed = time.monotonic()
    app.close()
    code = app.wait_exit(5)
    took = time.monotonic() - closed
    print(f"      the program ended {took:.1f} s after its window was closed", flush=True)
    check(code is not None, "the program still ran 5 s after its window was closed")
    check(code == 0, f"the program ended with {code}")
    check(took < 2.5, f"the program took {took:.1f} s to end")
    check(sent(lock) == ["Time?"], f"the lock received {lock.commands()}")


def clock_offsets(lock):
    """How far each clock setting set the lock from the computer's clock, in ms,
    as the simulated lock saw it (one sent partway into a second is that far behind)."""
    with open(lock.log + ".out", encoding="utf-8", errors="replace") as out:
        return [int(ms) for ms in re.findall(r"clock set (-?\d+) ms from the computer's", out.read())]


def working(app):
    """True while the window shows that something asked of the lock is unanswered:
    its turning wheel, which a screen reader reads as "Arbetar..." (the status
    area, a text, may say the same)."""
    return any(node.getRoleName() != "text" and "showing" in app.states(node)
               for node in app.all(None, "Arbetar..."))


# Clicks a moment apart (the harness's 50 ms between pointing and clicking): each
# check runs after the setting pressed before it, and the status ends with the
# last check's time.
@scenario(rows={
    "a setting, then a check": [CLOCK_BUTTONS[0], "Visa tid i låset"],
    "each setting, then a check": [CLOCK_BUTTONS[0], "Visa tid i låset", CLOCK_BUTTONS[1], "Visa tid i låset"],
})
def a_query_pressed_after_a_setting_reads_the_time_as_set(stage, pressed):
    app, lock = stage.start()
    for name in pressed:
        app.click(app.button(name))
    wanted = []
    for name in pressed:
        wanted += (["Time?", "Date?"] if name == "Visa tid i låset"
                   else [f"LightSaveFunc={CLOCK_BUTTONS.index(name)}", "Time=", "Time?"])
    wanted.insert(0, "Time?")  # the first setting asks the time first: the port was just opened
    wait_for(lambda: not working(app), 20, f"the window still works; the lock received {lock.commands()}")
    time.sleep(0.3)  # anything more the program sends, it sends now
    check(sent(lock) == wanted, f"the lock received {lock.commands()}")
    check(app.status().startswith("Tiden i låset är "), f"the status ends as {app.status()!r}, not with the time as set")


@scenario()
def settings_and_a_query_pressed_together_each_send_on_the_second(stage):
    # A lock that answers 0.9 s late keeps each exchange going for seconds; every
    # clock still goes out as a second begins, however long it waited its turn.
    app, lock = stage.start("--delay", "900")
    for name in (CLOCK_BUTTONS[0], CLOCK_BUTTONS[1], "Visa tid i låset"):
        app.click(app.button(name))
    wanted = ["Time?", "LightSaveFunc=0", "Time=", "Time?", "LightSaveFunc=1", "Time=", "Time?", "Time?", "Date?"]
    wait_for(lambda: len(lock.commands()) >= len(wanted), 30, f"the lock received only {lock.commands()}")
    check(sent(lock) == wanted, f"the lock received {lock.commands()}")
    offsets = wait_for(lambda: len(clock_offsets(lock)) == 2 and clock_offsets(lock), 5, "no clock settings seen")
    print(f"      the clocks were set {offsets} ms from the computer's", flush=True)
    check(all(abs(ms) < 100 for ms in offsets), f"a clock was set {offsets} ms from the computer's")


@scenario()
def thirty_presses_on_a_sleeping_lock_are_not_thirty_queries(stage):
    # The first press asks; those after it, while it runs, add one query that
    # waits; presses after that one has begun add the next. The 30 clicks take
    # some seconds, a sleeping lock's query two.
    app, lock = stage.start("--silent")
    button = app.button("Visa tid i låset")
    pressed = time.monotonic()
    for _ in range(30):
        app.click(button)
    check(working(app), "the window does not show that it is working")
    wait_for(lambda: not working(app), 30, "the window still worked 30 s after the presses")
    took = time.monotonic() - pressed
    print(f"      30 presses were answered {took:.1f} s after the first", flush=True)
    time.sleep(1)
    queries = len(lock.commands()) // 2
    print(f"      the lock was asked {queries} times", flush=True)
    check(set(sent(lock)) == {"Time?", "Date?"} and 1 <= queries <= 6, f"the lock received {lock.commands()}")
    check(took < 15, f"30 presses took {took:.1f} s")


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


# --- Finding the lock in the platform's own port list ------------------------------------
#
# The program as a user starts it: no port chosen, the lock found among the ports
# the system lists, by their descriptions. Every port is a simulated device on a
# port of its own: the lock answers, every other device hears and keeps silent, so
# the devices' logs tell which port the program opened.

LOCK_SERIAL = "7654321"
SERIAL_SHOWN = f"Serienummer: {LOCK_SERIAL}"
CHECK_CABLE = ("Kontrollera att kabeln är ansluten samt att batterierna inte är slut "
               "(Vaknar låset vid knapptryckning?).")
PRESS_CTRL_P = "Tryck CTRL+P för att manuelt välja vilken comport som ska användas."
NOT_FOUND = f"Kunde inte hitta lås.\n{CHECK_CABLE}\n{PRESS_CTRL_P}"


class Port:
    """A serial port as a user's machine lists it: its name on Linux and on Windows,
    the description the system gives it, the USB ids and maker, and on Windows the
    bus it is enumerated by (USB; FTDIBUS for an adapter on FTDI's driver; BTHENUM
    for a Bluetooth link; ACPI for a port on the motherboard)."""

    def __init__(self, linux, windows, description, ids="1209:0001", maker="", bus="USB", lock=False):
        self.names = {"linux": linux, "wine": windows}
        self.description = description
        self.ids, self.maker, self.bus, self.lock = ids, maker, bus, lock
        self.device = None

    def name(self, stage):
        """Its name on the stage's platform; None where that platform has no such port."""
        return self.names[stage.platform]

    def opened_as(self, stage):
        """The name the program opens it by, and announces."""
        return stage.ports().path(self.name(stage))


def lock_port(description, linux="ttyACM0", windows="COM5", serial=LOCK_SERIAL):
    port = Port(linux, windows, description, "03eb:6124", "Atmel Corp.", lock=True)
    port.serial = serial
    return port


def plug(stage, port):
    """The port listed, with a device behind it: the lock, or a silent other device."""
    if port.device is None:
        port.device = stage.lock("--serial", port.serial) if port.lock else stage.lock("--silent")
    stage.ports().plug(port.name(stage), port.description, port.device, ids=port.ids,
                       manufacturer=port.maker or None, bus=port.bus)


def start_with(stage, ports):
    for port in ports:
        plug(stage, port)
    return stage.ombrix()


def press_and_see(stage, app, ports, expected, button="Visa serienummer", expect=None):
    """One press; the status must come to read expected (or satisfy expect).
    Records what was listed, which ports heard commands and what the status read."""
    listed = stage.listed()
    heard_before = {port: len(port.device.commands()) for port in ports if port.device}
    said_before = len(found_lines(app))
    app.press(button)
    matches = expect or (lambda text: text == expected)
    try:
        status = app.wait_status(lambda text: text if matches(text) else None, 15, "")
    except Failure:
        status = app.status()
    time.sleep(0.3)  # anything more the program sends, it sends now
    opened = [port.opened_as(stage) for port in ports
              if port.device and len(port.device.commands()) > heard_before.get(port, 0)]
    announced = found_lines(app)[said_before:]
    stage.steps.append((listed, opened, announced, status))
    check(matches(status), f"the status reads {status!r}" + (f", not {expected!r}" if expected else ""))
    return opened, announced


def found_lines(app):
    return [line for line in app.said() if line.startswith("Found lock on port: ")]


def announced_as(port, stage):
    return [f"Found lock on port: {port.opened_as(stage)}"]


BOTH = ("linux", "wine")


def built_in():
    # Linux lists the machine's own ttyS0 where it has one; Windows an ACPI port.
    return Port(None, "COM1", "Communications Port", "", "(Standard port types)", bus="ACPI")


def bluetooth(windows, description):
    return Port(None, windows, description, "", "Microsoft", bus="BTHENUM")


def found_among(*ports, platforms=BOTH):
    return {"ports": ports, "platforms": platforms}


# The ports listed, the lock among them (lock_port): one press, and the lock's
# port is the one opened, and announced. A port a platform has no name for is
# not listed there.
@scenario(platforms=BOTH, rows={
    # The lock alone, by each description its cable is given.
    "AT91": found_among(lock_port("AT91 USB to Serial Converter")),
    "Bossa": found_among(lock_port("Bossa Program Port")),
    "USB Serial Device": found_among(lock_port("USB Serial Device")),
    "USB-seriell enhet": found_among(lock_port("USB-seriell enhet")),
    # The lock on Windows' own driver found by the second pass, past a built-in port.
    "built-in port first": found_among(built_in(), lock_port("USB Serial Device")),
    # An FTDI adapter on FTDI's own driver is enumerated by FTDIBUS, before USB.
    "adapter before the lock": found_among(
        Port("ttyUSB0", "COM4", "USB Serial Port", "0403:6001", "FTDI", bus="FTDIBUS"),
        lock_port("AT91 USB to Serial Converter")),
    "adapter after the lock": found_among(
        lock_port("USB-seriell enhet"),
        Port("ttyUSB0", "COM4", "USB-SERIAL CH340", "1a86:7523", "wch.cn")),
    # Windows lists a serial link for each paired Bluetooth device; Wine lists them
    # before every USB device. (Linux names such a link /dev/rfcommN, with no
    # description to mistake.)
    "Bluetooth links, English": found_among(
        bluetooth("COM3", "Standard Serial over Bluetooth link"),
        bluetooth("COM6", "Standard Serial over Bluetooth link"),
        lock_port("USB Serial Device"), platforms=("wine",)),
    "Bluetooth links, Swedish": found_among(
        bluetooth("COM3", "Standardseriell över Bluetooth-länk"),
        bluetooth("COM6", "Standardseriell över Bluetooth-länk"),
        lock_port("USB-seriell enhet"), platforms=("wine",)),
})
def discovery_finds_the_lock(stage, row):
    # Copies: a port keeps the device a run puts behind it.
    ports = [copy.copy(port) for port in row["ports"] if port.name(stage)]
    lock = [port for port in ports if port.lock][0]
    app = start_with(stage, ports)
    opened, announced = press_and_see(stage, app, ports, SERIAL_SHOWN)
    check(opened == [lock.opened_as(stage)], f"commands went to {opened}")
    check(announced == announced_as(lock, stage), f"the program said {announced}")


@scenario(platforms=BOTH)
def discovery_an_adapter_before_the_lock_on_windows_driver(stage):
    # Two ports that may both be the lock: the first listed is taken, and the
    # lock's port is then chosen with Ctrl+P, as the failure message says.
    adapter = Port("ttyUSB0", "COM4", "USB Serial Port", "0403:6001", "FTDI", bus="FTDIBUS")
    lock = lock_port("USB Serial Device")
    ports = [adapter, lock]
    app = start_with(stage, ports)
    opened, _ = press_and_see(stage, app, ports, f"Kunde inte läsa serienumret.\n{CHECK_CABLE}")
    check(opened == [adapter.opened_as(stage)], f"commands went to {opened}")
    app.close()
    check(app.wait_exit(20) == 0, "the program did not end")
    app = stage.ombrix()
    app.choose_port(lock.opened_as(stage))
    opened, announced = press_and_see(stage, app, ports, SERIAL_SHOWN)
    check(opened == [lock.opened_as(stage)] and not announced, f"commands went to {opened}; said {announced}")


def no_lock_ports():
    return [built_in(), bluetooth("COM3", "Standardseriell över Bluetooth-länk"),
            Port("ttyUSB0", "COM4", "Silicon Labs CP210x USB to UART Bridge", "10c4:ea60", "Silicon Labs")]


@scenario(platforms=BOTH)
def discovery_no_port_can_be_the_lock(stage):
    ports = [port for port in no_lock_ports() if port.name(stage)]
    app = start_with(stage, ports)
    opened, announced = press_and_see(stage, app, ports, NOT_FOUND)
    check(opened == [], f"commands went to {opened}")
    check(announced == [], f"the program said {announced}")


@scenario(platforms=BOTH)
def discovery_the_lock_plugged_in_after_the_start(stage):
    ports = [port for port in no_lock_ports() if port.name(stage)]
    app = start_with(stage, ports)
    press_and_see(stage, app, ports, NOT_FOUND)
    lock = lock_port("AT91 USB to Serial Converter")
    plug(stage, lock)
    ports.append(lock)
    opened, announced = press_and_see(stage, app, ports, SERIAL_SHOWN)
    check(opened == [lock.opened_as(stage)], f"commands went to {opened}")
    check(announced == announced_as(lock, stage), f"the program said {announced}")


@scenario(platforms=BOTH)
def discovery_the_lock_plugged_back_under_another_name(stage):
    first = lock_port("AT91 USB to Serial Converter")
    ports = [first]
    app = start_with(stage, ports)
    press_and_see(stage, app, ports, SERIAL_SHOWN)
    first.device.pull_cable()
    stage.ports().unplug(first.name(stage))
    again = lock_port("AT91 USB to Serial Converter", linux="ttyACM1", windows="COM6", serial="555")
    plug(stage, again)
    ports.append(again)
    # The first action may meet the loss and tell it; the next one reaches the lock.
    listed = stage.listed()
    said_before = len(found_lines(app))
    app.press("Visa serienummer")
    status = app.wait_status(lambda text: text if text not in ("Arbetar...", SERIAL_SHOWN) else None, 15,
                             "nothing came")
    stage.steps.append((listed, [p.opened_as(stage) for p in ports[1:] if p.device.commands()],
                        found_lines(app)[said_before:], status))
    if status != "Serienummer: 555":
        check(status.startswith(("Anslutningen till låset bröts.", "Kunde inte ansluta till enheten på")),
              f"the status reads {status!r}")
        press_and_see(stage, app, ports, "Serienummer: 555")
    check(first.device.commands() == ["SerNo?"], f"the first lock heard {first.device.commands()}")
    heard = len(again.device.commands())
    time.sleep(2)
    check(len(again.device.commands()) == heard, "the program went on sending by itself")
    check(heard <= 2, f"the lock heard {again.device.commands()}")


@scenario(platforms=BOTH)
def discovery_the_port_gone_between_listing_and_opening(stage):
    lock = lock_port("AT91 USB to Serial Converter")
    app = start_with(stage, [lock])
    # Listed, but no longer there to be opened: the moment between the two.
    stage.ports().lose_node(lock.name(stage))
    opened, announced = press_and_see(
        stage, app, [lock], None, expect=lambda text: text.startswith(
            f"Kunde inte ansluta till enheten på {lock.opened_as(stage)}.\nFick error: "))
    check(opened == [], f"commands went to {opened}")
    check(announced == announced_as(lock, stage), f"the program said {announced}")
    check(len(stage.steps[-1][3].split("\n")) == 5, "the message is not the five lines")


# --- The help ------------------------------------------------------------------------------
#
# F1 and "Hjälp (F1)" hand the help page (beside the program: built there on Linux,
# installed there on Windows) to the system's own handler for pages, which is
# replaced by one that records each address it is given: on Linux an xdg-open first
# on PATH, which Qt runs on a desktop it does not know; under Wine the browser that
# Wine's own handler (winebrowser) hands addresses to.

HELP = "Hjälp (F1)"
HELP_PAGE = "ombrix-hjalp.html"
HELP_MISSING = f"Hittar inte hjälpen ({HELP_PAGE})."


def with_help_handler(stage, program_dir=None):
    """The program (from program_dir, where given) with the recording handler in
    place; gives the program and the file the handler writes each address to, a
    line each."""
    log = os.path.join(stage.folder, "opened.log")
    stage.backend.record_opened(stage, log)
    return stage.ombrix(program_dir=program_dir), log


@contextlib.contextmanager
def moved_away(path):
    os.rename(path, path + ".away")
    try:
        yield
    finally:
        os.rename(path + ".away", path)


def opened(log):
    try:
        with open(log, encoding="utf-8") as lines:
            return lines.read().splitlines()
    except FileNotFoundError:
        return []


def help_page(stage):
    """The help page beside the program under test."""
    return os.path.join(stage.backend.program_dir, HELP_PAGE)


def names_page(address, page):
    """Whether address is a file URL of page (on Linux as Qt writes it; under Wine
    as winebrowser does, through the prefix's drive link)."""
    url = urllib.parse.urlsplit(address)
    return (url.scheme == "file" and not url.netloc
            and os.path.realpath(urllib.parse.unquote(url.path)) == os.path.realpath(page))


def press_help(stage, app, how):
    if how == "F1":
        app.key("F1")
    elif how == "F1 in the status area":
        app.focus_status()
        app.key("F1")
    elif how == "F1 in the port dialog":
        app.open_port_dialog()
        app.key("F1")
    elif how == "held F1":
        xdotool("keydown", "F1")
        time.sleep(1.8)
        xdotool("keyup", "F1")
    elif how == "click":
        app.click(app.button(HELP))
    elif how == "Tab, Space":
        app.tab_to(HELP, 10)
        app.key("space")
    else:
        app.screen_press(app.button(HELP))


@scenario(platforms=BOTH, rows={
    "F1 at the start": "F1",
    "F1 in the status area": "F1 in the status area",
    "F1 in the port dialog": "F1 in the port dialog",
    "a held F1": "held F1",
    "the control clicked": {"how": "click", "platforms": ("linux",)},
    "the control by Tab and Space": "Tab, Space",
    "the control by screen reader": {"how": "screen reader", "platforms": ("linux",)},
})
def help_opens_the_page_beside_the_program(stage, how):
    how = how["how"] if isinstance(how, dict) else how
    app, log = with_help_handler(stage)
    page = help_page(stage)
    check(os.path.isfile(page), f"there is no help page at {page}")
    press_help(stage, app, how)
    wait_for(lambda: opened(log), 15, f"{how}: nothing was handed to the system's handler")
    time.sleep(1.5)  # a second opening, if one were on its way
    addresses = opened(log)
    check(len(addresses) == 1 and names_page(addresses[0], page),
          f"the handler was given {addresses}, not the one address of {page}")
    print(f"      [{stage.platform}] handed to the system: {addresses[0]}", flush=True)
    if "dialog" in how:
        app.key("Escape")
        time.sleep(0.5)
    status = app.status()
    check(status == GREETING, f"the status reads {status!r}")


# The page beside the program missing when it starts, or gone while it runs.
@scenario(platforms=BOTH, rows={"at the start": "start", "gone while the program runs": "running"})
def help_missing_is_said_in_the_status(stage, when):
    program = stage.backend.program_to_change(stage.folder)
    if when == "running":
        app, log = with_help_handler(stage, program)
    with moved_away(os.path.join(program, HELP_PAGE)):
        if when == "start":
            app, log = with_help_handler(stage, program)
        app.key("F1")
        app.wait_status(lambda text: text == HELP_MISSING, 10, "F1 did not say the help is missing")
    check(opened(log) == [], f"the handler was given {opened(log)}")


@scenario()
def help_with_nothing_to_open_it_is_said_in_the_status(stage):
    # Nothing on the program's PATH: no xdg-open, no browser.
    stage.path = tempfile.mkdtemp(prefix="path-", dir=stage.folder)
    app = stage.ombrix()
    page = help_page(stage)
    app.click(app.button(HELP))
    app.wait_status(lambda text: text == f"Kunde inte öppna hjälpen: {page}", 10,
                    "the status did not say the help could not be opened")


@scenario()
def help_whose_handler_fails_is_said_in_the_status(stage):
    # An xdg-open that is there and takes the page, but cannot open it: 3, as
    # when no browser is set.
    log = os.path.join(stage.folder, "opened.log")
    stage.backend.record_opened(stage, log, status=3)
    app = stage.ombrix()
    app.key("F1")
    app.wait_status(lambda text: text == f"Kunde inte öppna hjälpen: {help_page(stage)}", 10,
                    "the status did not say the help could not be opened")
    check(len(opened(log)) == 1 and names_page(opened(log)[0], help_page(stage)),
          f"the handler was given {opened(log)}")


# --- Every status of the Windows build, one by one ----------------------------------------
#
# The installed program under Wine, the locks on COM ports typed with Ctrl+P, each
# status read as a person copies it and compared whole with the text the lock's
# answer (or its silence, or the system's error) calls for. Qt's error texts are
# those Qt gives under Wine 10: for a port that does not exist, for a write to a
# line whose other end has gone, and for opening again a port whose other end has
# gone.

NOTES = ("Observera att lås av typen QVA530/QVA540 ska vara inställda på UTC (±0)\n"
         "Lås av typen QVA186 ska vara inställda på lokal tid")
ZONE = "Europe/Stockholm"  # e2e.sh --wine makes it the computer's own


def lost(error):
    return f"Anslutningen till låset bröts.\nFick error: {error}\n{CHECK_CABLE}\n{PRESS_CTRL_P}"


def open_failed(port, error):
    return (f"Kunde inte ansluta till enheten på {port}.\nFick error: {error}\n"
            "Kontrollera att detta är korrekt comport.\n"
            "Kontrollera även att kabeln är ansluten samt att batterierna inte är slut "
            f"(Vaknar låset vid knapptryckning?).\n{PRESS_CTRL_P}")


def shows(stage, app, action, expected, most=10):
    """Waits at most `most` seconds for the status to read expected, whole; a row of
    the table either way. Two steps in a row never expect the same text, so an
    answer that never came is not taken for one."""
    began = time.monotonic()
    try:
        read = app.wait_status(lambda text: text if text == expected else None, most, "")
    except Failure:
        read = app.status()
    took = time.monotonic() - began
    stage.statuses.append((action, read, expected))
    check(read == expected, f"after {action!r} the status reads {read!r}, not {expected!r}")
    return took


def press_shows(stage, app, button, action, expected, most=10):
    app.press(button)
    return shows(stage, app, action, expected, most)


def time_sent(lock, n, zone, seen):
    """The n-th command (from 1) must be Time= in zone (UTC or the computer's), as
    the computer's clock said at most 2 s before seen; gives its time of day."""
    import datetime
    import zoneinfo
    command = lock.commands()[n - 1]
    tz = datetime.timezone.utc if zone == "UTC" else zoneinfo.ZoneInfo(zone)
    at = datetime.datetime.strptime(command, "Time=%y-%m-%d,%H:%M:%S").replace(tzinfo=tz)
    late = seen - at.timestamp()
    check(-1 <= late <= 2, f"{command} ({zone}) was seen {late:.0f} s later")
    return at.strftime("%H:%M:%S")


def zone_now():
    return time.strftime("%z")


def window_shot(stage, app, name):
    path = os.path.join(stage.folder, f"{name}.png")
    subprocess.run(["import", "-window", str(app.window), "-strip", path], timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@scenario(platforms=("wine",))
def windows_start_no_port_and_a_port_that_is_not_there(stage):
    stage.ports()  # none at all
    app = stage.ombrix()
    window_shot(stage, app, "main-window")
    shows(stage, app, "start", GREETING)
    press_shows(stage, app, "Visa tid i låset", "Visa tid i låset, no port chosen", NOT_FOUND)
    app.choose_port("COM9")
    press_shows(stage, app, "Visa serienummer", "Ctrl+P COM9, Visa serienummer", open_failed("COM9", "File not found."))


@scenario(platforms=("wine",))
def windows_clock_set_first_then_queries_and_pulled_locks(stage):
    ports = stage.ports()
    first = stage.lock("--serial", "7654321", "--hang-up-on", "LightSaveFunc=1")
    ports.wire("COM1", first)
    app = stage.ombrix()
    app.type_in_port_dialog("COM1")
    window_shot(stage, app, "port-dialog")
    app.key("Return")
    time.sleep(0.5)
    app.press(CLOCK_BUTTONS[0])
    wait_for(lambda: len(first.commands()) >= 4, 15, f"the lock received {first.commands()}")
    utc = time_sent(first, 3, "UTC", time.time())  # after the time asked first and LightSaveFunc
    shows(stage, app, "Ctrl+P COM1, Ställ klockan: QVA530/QVA540 (UTC), first action",
          f"Klockan ställd till: {utc}\nDin dator har tidszonen: {zone_now()}")
    press_shows(stage, app, "Visa serienummer", "Visa serienummer", "Serienummer: 7654321")
    press_shows(stage, app, CLOCK_BUTTONS[1], "Ställ klockan: QVA186, lock pulled after LightSaveFunc=1",
                lost("Not ready."))
    check(sent(first) == ["Time?", "LightSaveFunc=0", "Time=", "Time?", "SerNo?", "LightSaveFunc=1"],
          f"the lock received {first.commands()}")
    # Another lock in its place on COM1: answers 200 ms late, with a time and date of its own.
    second = stage.lock("--delay", "200", "--reply", "Time?", "Time=13:14:15\\r\\n",
                        "--reply", "Date?", "Date=26-12-24\\r\\n")
    ports.wire("COM1", second)
    reads_the_lock_time(stage, app, "Visa tid i låset, a new lock on COM1")
    check(app.status().startswith("Tiden i låset är 26-12-24 13:14:15\n"), "not the new lock's time")
    second.process.send_signal(signal.SIGUSR1)  # asleep: no answer at all
    took = press_shows(stage, app, "Visa tid i låset", "Visa tid i låset, the lock asleep",
                       f"Tiden i låset är  \n{NOTES}")
    check(sent(second) == ["Time?", "Date?", "Time?", "Date?"], f"the lock received {second.commands()}")
    print(f"      a silent lock's status came after {took:.0f} s", flush=True)
    second.pull_cable()
    press_shows(stage, app, "Visa serienummer", "Visa serienummer, the lock pulled while idle",
                open_failed("COM1", "Invalid function."))


@scenario(platforms=("wine",), rows={
    "QVA186 first on COM2": ("COM2", (), CLOCK_BUTTONS[1], ZONE, None),
    "QVA530/QVA540 on COM3, the lock 5 s ahead": ("COM3", ("--offset", "5000"), CLOCK_BUTTONS[0], "UTC",
                                                   "Fel tid i enhet"),
})
def windows_a_clock_setting_then_the_lock_pulled(stage, row):
    port, lock_args, button, zone, expected = row
    lock = stage.lock(*lock_args)
    stage.ports().wire(port, lock)
    app = stage.ombrix()
    app.choose_port(port)
    app.press(button)
    wait_for(lambda: len(lock.commands()) >= 4, 15, f"the lock received {lock.commands()}")
    if expected is None:
        expected = (f"Klockan ställd till: {time_sent(lock, 3, zone, time.time())}\n"
                    f"Din dator har tidszonen: {zone_now()}")
    shows(stage, app, f"Ctrl+P {port}, {button}", expected)
    family = "1" if button == CLOCK_BUTTONS[1] else "0"
    check(sent(lock) == ["Time?", f"LightSaveFunc={family}", "Time=", "Time?"], f"the lock received {lock.commands()}")
    lock.pull_cable()
    press_shows(stage, app, "Visa serienummer", "Visa serienummer, the lock pulled while idle",
                open_failed(port, "Invalid function."))


@scenario(platforms=("wine",))
def windows_a_dripping_lock_then_closing(stage):
    # A byte every 300 ms: the reply is never whole, and the program does not wait for it.
    lock = stage.lock("--drip", "300")
    stage.ports().wire("COM4", lock)
    app = stage.ombrix()
    app.choose_port("COM4")
    took = press_shows(stage, app, "Visa serienummer", "Ctrl+P COM4, Visa serienummer, the lock dripping",
                       f"Kunde inte läsa serienumret.\n{CHECK_CABLE}", most=15)
    check(sent(lock) == ["SerNo?"], f"the lock received {lock.commands()}")
    check(took <= 8, f"a dripping lock held the program {took:.0f} s")
    app.close()
    code = app.wait_exit(15)
    stage.statuses.append(("Alt+F4", f"exit code {code}", "exit code 0"))
    check(code == 0, f"the program ended with {code}")
    unused = stage.backend.unused_dlls(app)
    check(not unused, f"installed but never loaded: {' '.join(unused)}")


# Each run of the program is ended with one close request after its last action;
# a close that is not heard shows only some of the time, so each row closes the
# program this many times (OMBRIX_E2E_CLOSES sets another number).
CLOSES = int(os.environ.get("OMBRIX_E2E_CLOSES", "6"))


def query_then_close(stage, app, lock):
    reads_the_lock_time(stage, app, "Visa tid i låset, then closed")


def setting_and_serial_then_close(stage, app, lock):
    press_reads(stage, app, CLOCK_BUTTONS[0], "Ställ klockan: QVA530/QVA540, then closed", CLOCK_SET)
    press_shows(stage, app, "Visa serienummer", "Visa serienummer, then closed", SERIAL_SHOWN)


def pulled_then_close(stage, app, lock):
    press_shows(stage, app, "Visa serienummer", "Visa serienummer, before the lock is pulled", SERIAL_SHOWN)
    lock.pull_cable()
    # Whether the system has told the port gone by the press decides which: the
    # port found gone and not opened again, or the command into a dead line.
    either = [open_failed("COM1", "Invalid function."), f"Kunde inte läsa serienumret.\n{CHECK_CABLE}"]
    app.press("Visa serienummer")
    read = app.wait_status(lambda text: text if text in either else None, 10, "no failure said")
    stage.statuses.append(("Visa serienummer, the lock pulled, then closed", read, read))


@scenario(platforms=("wine",), rows={
    "a query": query_then_close,
    "a setting and a serial number": setting_and_serial_then_close,
    "a lock pulled": pulled_then_close,
})
def windows_one_close_ends_the_program_after_each_kind_of_action(stage, actions):
    # A person clicks the close box once: the program must end, not wait for a
    # second click. Closing is idle here (the last action has been answered), so
    # the program ends within a few seconds or not at all.
    unheard = []
    for run in range(1, CLOSES + 1):
        lock = stage.lock("--serial", LOCK_SERIAL)
        stage.ports().wire("COM1", lock)
        app = stage.ombrix()
        app.choose_port("COM1")
        actions(stage, app, lock)
        app.close_once()
        code = app.wait_exit(10)
        if code is None:
            shown = app.window_shown()
            app.close_once()
            code = app.wait_exit(10)
            unheard.append(f"run {run}: the window {'still' if shown else 'no longer'} shown 10 s after the "
                           f"first close; after a second, {'ended' if code is not None else 'still running'}")
        if code is None:
            app.stop()  # not left to be found in the next run's place
        check(code in (0, None), f"run {run}: the program ended with {code}")
        lock.stop()
    print(f"      {CLOSES - len(unheard)} of {CLOSES} runs ended at the first close", flush=True)
    check(not unheard, "; ".join(unheard))


@scenario(platforms=("wine",))
def windows_at_200_percent(stage):
    # Windows' 200 % is 192 dots per inch; Qt scales the window by it.
    stage.backend.set_dpi(192)
    try:
        lock = stage.lock("--reply", "Time?", "Time=01:02:03\\r\\n", "--reply", "Date?", "Date=27-01-31\\r\\n")
        stage.ports().wire("COM1", lock)
        app = stage.ombrix()
        window_shot(stage, app, "main-window-2x")
        width, _ = app._size()
        check(width >= 1000, f"at 200 % the window is {width} px wide")
        app.choose_port("COM1")
        reads_the_lock_time(stage, app, "200 %: Ctrl+P COM1, Visa tid i låset")
        check(app.status().startswith("Tiden i låset är 27-01-31 01:02:03\n"), "not the lock's time")
    finally:
        for app in stage.apps:
            app.stop()
        stage.backend.set_dpi(96)


# --- The runner -------------------------------------------------------------------------


def describe(steps, platform):
    """Each step of a discovery scenario: what was listed, opened and shown."""
    lines = []
    for listed, opened, announced, status in steps:
        shown = ", ".join(f"{name} ({description or '-'})" for name, description in listed) or "none"
        lines.append(f"      [{platform}] listed: {shown}")
        lines.append(f"      [{platform}] opened: {', '.join(opened) or 'none'}"
                     + (f"; said {announced[-1]!r}" if announced else "; said nothing"))
        lines.append(f"      [{platform}] status: {status!r}")
    return lines


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ⏎ ")


def main():
    args = sys.argv[1:]
    platform = "linux"
    if args[:1] == ["--platform"]:
        platform, args = args[1], args[2:]
    bin_dir, out_dir, *wanted = args
    strict = os.environ.get("OMBRIX_E2E_STRICT") == "1"
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    if platform == "wine":
        import wine
        backend = wine.Wine(bin_dir, out_dir)
    else:
        backend = Linux(bin_dir, out_dir)
    passed = failed = expected = skipped = 0
    table = []
    statuses = []
    began = time.monotonic()
    try:
        for name, function, argument, expect_failure, platforms in SCENARIOS:
            if platform not in platforms or (wanted and not any(w in name for w in wanted)):
                continue
            folder = os.path.join(out_dir, re.sub(r"[^\w.-]+", "_", name).strip("_"))
            os.makedirs(folder)
            stage = Stage(backend, folder)
            started = time.monotonic()
            error = None
            try:
                function(stage) if argument is None else function(stage, argument)
            except Skip as reason:
                stage.stop()
                shutil.rmtree(folder, ignore_errors=True)
                skipped += 1
                print(f"SKIP  {name}: {reason}", flush=True)
                continue
            except Failure as failure:
                error = str(failure)
            except Exception:
                error = traceback.format_exc().strip()
            if not error and stage.layout_errors():
                error = "the layout warned: " + "".join(stage.layout_errors()[:3]).strip()
            if not error:
                try:
                    error = backend.crashes(stage.apps)
                except Exception:
                    error = traceback.format_exc().strip()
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
            for line in describe(stage.steps, platform):
                print(line, flush=True)
            for action, read, wanted in stage.statuses:
                print(f"      [{platform}] {'yes' if read == wanted else 'NO '} {action}: {read!r}", flush=True)
                statuses.append((action, read, wanted, "yes" if read == wanted else "no"))
            for listed, opened, _, status in stage.steps:
                table.append((name, "PASS" if not error else "FAIL",
                              ", ".join(f"{n} ({d or '-'})" for n, d in listed),
                              ", ".join(opened) or "none", status))
            if not error and not marked:
                shutil.rmtree(folder, ignore_errors=True)
            else:
                shutil.rmtree(stage.home, ignore_errors=True)
    finally:
        backend.stop()
    if table:
        print(f"\nDiscovery on {platform}: each step's ports listed (in the platform's order), port opened, status")
        print("| scenario | result | ports listed | port opened | status |\n|---|---|---|---|---|")
        for row in table:
            print("| " + " | ".join(cell(value) for value in row) + " |")
    if statuses:
        print(f"\nEvery status on {platform}, as read (line ends shown as ⏎)")
        print("| action | status read | expected | match |\n|---|---|---|---|")
        for row in statuses:
            print("| " + " | ".join(cell(value) for value in row) + " |")
    print(f"({expected} expected to fail, {skipped} skipped; {time.monotonic() - began:.0f} s in all on {platform})")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
