"""Drives the real Ombrix on an X display as a person does.

Mouse and keys go through xdotool (XTEST, so the X server's own key repeat
applies), what a screen reader reads and does goes through AT-SPI (pyatspi),
the clipboard through xclip. Each run of the program gets a simulated lock of
its own (locksim) on a pseudo-terminal, which logs every command it receives.
LinuxPorts puts simulated locks behind serial ports that Qt's own port list
shows, as USB devices with the descriptions real machines give them.

Linux is the back end the scenarios drive the Linux program through; wine.Wine
is the same for the Windows build under Wine. Each gives the program (with
press, status, wait_status, tab_to, focus_status, open_port_dialog,
choose_port, key, type, said, close), its ports (plug, unplug, lose_node,
listed, path) and its help page.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pyatspi
from gi.repository import Atspi

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Failure(Exception):
    pass


class Skip(Exception):
    """The scenario cannot run here; said, and not counted."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, timeout, message, interval=0.05):
    """Polls predicate until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(message)
        time.sleep(interval)


def reap(process):
    """Waits for a process asked to end; one that does not within 20 s is killed."""
    try:
        process.wait(20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=30)


def screenshot(path):
    subprocess.run(["import", "-window", "root", "-strip", path], timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def crop(box, path):
    """The screen's pixels inside box (x, y, width, height), saved as path."""
    x, y, w, h = box
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-strip", path],
                   check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def same_pixels(first, second):
    result = subprocess.run(["compare", "-metric", "AE", first, second, "null:"],
                            capture_output=True, text=True, timeout=30)
    return result.stderr.strip() == "0"


def clipboard():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          timeout=10).stdout.decode("utf-8", "replace")


# The window manager's close request (WM_DELETE_WINDOW), as a window's close box
# sends it. There is no window manager on the display, and this xdotool can only
# destroy a window, so the message is sent with Xlib itself.
class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window_id):
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    check(display, "cannot open the display")
    event = _Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window_id
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def descendant(pid, name, timeout=20):
    """The pid of the first process named name (as in /proc/PID/comm) below pid."""

    def find():
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as comm:
                    command = comm.read().strip()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(entry), command))
        queue = [pid]
        while queue:
            for child, command in children.get(queue.pop(0), []):
                if command == name:
                    return child
                queue.append(child)
        return None

    return wait_for(find, timeout, f"no process {name!r} was started")


class Lock:
    """A simulated lock on a pseudo-terminal of its own; `args` as locksim takes them."""

    def __init__(self, bin_dir, folder, args=(), env=None):
        self.log = os.path.join(folder, f"locksim-{time.monotonic_ns()}.log")
        self.errors = open(self.log + ".out", "wb")
        self.process = subprocess.Popen([os.path.join(bin_dir, "locksim"), "--log", self.log, *args],
                                        stdout=subprocess.PIPE, stderr=self.errors, env=env)
        self.port = self.process.stdout.readline().decode().strip()
        check(self.port.startswith("/dev/"), "the simulated lock gave no port")

    def commands(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def pull_cable(self):
        """Ends the lock: its side of the pseudo-terminal closes, as a pulled USB cable does."""
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def stop(self):
        self.pull_cable()
        self.errors.close()


class Ombrix:
    """One run of the program, its window and its accessible tree."""

    def __init__(self, bin_dir, folder, env=None, launcher=(), args=()):
        """launcher: a command that runs the program given after it (a port rig);
        args: the program's command line."""
        self.output_path = os.path.join(folder, "ombrix.out")
        self.output = open(self.output_path, "wb")
        self.process = subprocess.Popen([*launcher, os.path.join(bin_dir, "ombrix"), *args], stdout=self.output,
                                        stderr=subprocess.STDOUT, env=env)
        self.pid = self.process.pid
        try:
            self._started(launcher)
        except BaseException:
            # A program that did not start as it should is not left on the display
            # for the next scenario: it is seen, then ended.
            screenshot(os.path.join(folder, "screen-at-start.png"))
            self.stop()
            raise

    def _started(self, launcher):
        if launcher:
            self.pid = descendant(self.process.pid, "ombrix")
        # --onlyvisible: Qt also keeps a hidden helper window under the same name.
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.pid),
                                "--name", "^Ombrix"], capture_output=True, text=True, timeout=30)
        check(found.returncode == 0 and found.stdout.strip(), "the window did not appear")
        self.window = int(found.stdout.split()[0])
        self.app = wait_for(self._accessible_app, 20, "the program did not appear on the accessibility bus")
        wait_for(lambda: self.find("push button", "Visa tid i låset"), 20, "the window has no buttons")
        time.sleep(0.3)  # first paint
        xdotool("windowfocus", "--sync", self.window)
        # The pointer out of the way, so that no button is drawn hovered.
        self.park_pointer()

    def _accessible_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                pass
        return None

    # --- the accessible tree -------------------------------------------------

    def all(self, role, name=None, within=None):
        """The nodes of that role (None: any role) and name (None: any name)."""
        found = []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                if (role is None or child.getRoleName() == role) and (name is None or child.name == name):
                    found.append(child)
                walk(child)

        walk(within or self.app)
        return found

    def find(self, role, name=None):
        found = self.all(role, name)
        return found[0] if found else None

    def button(self, name):
        return wait_for(lambda: self.find("push button", name), 5, f"no button {name!r}")

    def dialogs(self):
        """The port dialogs open now."""
        return len(self.all("text", "Portnamn"))

    @staticmethod
    def states(node):
        node.clear_cache()
        return {pyatspi.stateToString(state) for state in node.getState().getStates()}

    def status(self):
        node = self.find("text")
        if node is None:
            return ""
        node.clear_cache()
        text = node.queryText()
        # Qt hands line breaks to AT-SPI as paragraph separators.
        return text.getText(0, text.characterCount).replace("\u2029", "\n")

    def wait_status(self, predicate, timeout, what):
        last = []

        def matches():
            last[:] = [self.status()]
            return predicate(last[0])

        try:
            return wait_for(matches, timeout, "")
        except Failure:
            raise Failure(f"{what}; the status reads {last[0]!r}") from None

    def screen_press(self, node):
        """A screen reader's press: the button's press action; returns how long the call took."""
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        check("Press" in names, f"{node.name!r} offers no press action (it offers {names})")
        began = time.monotonic()
        action.doAction(names.index("Press"))
        return time.monotonic() - began

    # --- mouse and keys ------------------------------------------------------

    @staticmethod
    def box(node):
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return extents.x, extents.y, extents.width, extents.height

    def click(self, node):
        x, y, w, h = self.box(node)
        # No --sync: it waits for a motion, and there is none when the pointer is there already.
        xdotool("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.05)
        xdotool("click", "1")

    def park_pointer(self):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(self.window)],
                                  capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        # The window's bottom-right corner, inside the margin where there is no control.
        xdotool("mousemove", int(values["X"]) + int(values["WIDTH"]) - 4,
                int(values["Y"]) + int(values["HEIGHT"]) - 4)

    def key(self, *keys):
        xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        xdotool("type", "--delay", "30", text)

    def focused(self):
        """The accessible name of what has the keyboard focus in the window."""
        for node in self.all("push button") + self.all("text") + self.all("list") + self.all("list item"):
            if "focused" in self.states(node):
                return node.name
        return None

    def tab_to(self, name, tries=10):
        """Tab until name has the focus, at most tries times; fails the scenario when it never does."""
        for _ in range(tries):
            if self.focused() == name:
                return
            self.key("Tab")
        check(self.focused() == name, f"Tab did not reach {name!r}")

    def focus_status(self):
        """A click in the status area, which takes the keyboard focus there."""
        self.click(self.find("text"))

    # --- the port dialog ------------------------------------------------------

    def open_port_dialog(self):
        """Ctrl+P, and the dialog open with the keyboard its own."""
        self.key("ctrl+p")
        wait_for(lambda: self.dialogs() == 1, 5, "Ctrl+P opened no dialog")
        time.sleep(0.2)

    def type_in_port_dialog(self, port):
        """Ctrl+P, and the port typed over what the entry held."""
        self.open_port_dialog()
        self.key("ctrl+a")
        self.type(port)

    def choose_port(self, port):
        """Ctrl+P, the port typed, Enter."""
        self.type_in_port_dialog(port)
        self.key("Return")
        wait_for(lambda: self.dialogs() == 0, 5, "Enter did not close the port dialog")

    # --- the end --------------------------------------------------------------

    def close(self):
        close_window(self.window)

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def press(self, name):
        """A click on the button named name."""
        self.click(self.button(name))

    def said(self):
        """What the program wrote on standard output, line by line."""
        with open(self.output_path, encoding="utf-8", errors="replace") as output:
            return output.read().splitlines()

    def stop(self):
        if self.process.poll() is None:
            if self.pid != self.process.pid:
                try:
                    os.kill(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            else:
                self.process.send_signal(signal.SIGKILL)
            reap(self.process)
        self.output.close()


def recorder(path, log, status=0):
    """A program at path that writes each argument it is given to log, a line
    each, and ends with status: what a page handler in a scenario is replaced by."""
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >>'{log}'\nexit {status}\n")
    os.chmod(path, 0o755)


class Linux:
    """The program built for Linux, run from BIN_DIR (where locksim and
    listports are too), each run with a home of its own."""

    platform = "linux"

    def __init__(self, bin_dir, out_dir):
        self.bin_dir = bin_dir  # locksim and listports
        self.program_dir = bin_dir  # the program and its help page

    def ports(self, folder):
        return LinuxPorts(self.bin_dir, folder)

    def program(self, folder, ports, env, args=(), program_dir=None):
        """The program started with args on its command line (from program_dir, a copy
        of the program elsewhere, if given), with the ports given so far."""
        program_dir = program_dir or self.program_dir
        if not ports:
            return Ombrix(program_dir, folder, env, args=args)
        app = Ombrix(program_dir, folder, env, launcher=ports.launcher(), args=args)
        ports.attach(app.pid)
        return app

    @staticmethod
    def record_opened(stage, log, status=0):
        """The handler for pages replaced by one that writes each address it is
        given to log, a line each, and ends with status: an xdg-open first on the
        program's PATH, which the program runs."""
        path = os.path.join(stage.folder, "handler")
        os.makedirs(path)
        recorder(os.path.join(path, "xdg-open"), log, status)
        stage.path = path + os.pathsep + os.environ["PATH"]

    def program_to_change(self, folder):
        """A folder of the program whose files a scenario may take away: the
        program, its layout, icon and help page copied to a folder of their own."""
        program = os.path.join(folder, "program")
        os.makedirs(program)
        for name in ("ombrix", "ombrix.qml", "ombrix_symbol_72.png", "ombrix-hjalp.html"):
            shutil.copy2(os.path.join(self.program_dir, name), program)
        return program

    def crashes(self, apps):
        """A fault of the program itself in any of its runs, or None: on Linux a
        crash is the scenario's failure already."""
        return None

    def stop(self):
        pass


class LinuxPorts:
    """Serial ports that Qt's own listing shows as USB devices (tests/fakeport/
    fakeport-linux.sh), each a simulated lock's pseudo-terminal. They exist only
    in the program's private mount namespace: ports given before the program
    starts are there at its start, later ones are plugged into it as it runs.
    A real built-in port (ttyS0) is listed beside them where the machine has one."""

    SCRIPT = os.path.join(ROOT, "tests", "fakeport", "fakeport-linux.sh")

    def __init__(self, bin_dir, folder):
        if os.geteuid() != 0:
            raise Skip("the fake ports need root (a mount namespace and mounts)")
        self.bin_dir = bin_dir  # listports
        self.folder = folder
        self.state = None
        self.first = []
        self.pid = None  # a process in the namespace, once the program runs

    @staticmethod
    def arguments(name, description, device, ids=None, manufacturer=None):
        args = ["--port", f"{name}:{description}", "--pty", device.port]
        if ids:
            args += ["--ids", ids]
        if manufacturer:
            args += ["--manufacturer", manufacturer]
        return args

    def launcher(self):
        """The command that starts the program with the ports given so far; each run
        of the program is a machine of its own."""
        check(self.first, "no port for the program's start")
        self.state = tempfile.mkdtemp(prefix="fakeport-", dir=self.folder)
        return ["env", f"FAKEPORT_DIR={self.state}", "FAKEPORT_QUIET=1", self.SCRIPT, *self.first, "--"]

    def attach(self, pid):
        self.pid = pid

    def _inside(self, *command, timeout=30):
        check(self.pid, "the program is not running")
        env = dict(os.environ, FAKEPORT_DIR=self.state, FAKEPORT_QUIET="1", SYSTEMD_DEVICE_VERIFY_SYSFS="0")
        result = subprocess.run(["nsenter", "--target", str(self.pid), "--mount", "--", *command],
                                capture_output=True, text=True, timeout=timeout, env=env)
        check(result.returncode == 0, f"{command[0]}: {result.stderr.strip()}")
        return result.stdout

    def plug(self, name, description, device, ids=None, manufacturer=None, bus="USB"):
        """A port with a lock behind it; plugged in now when the program runs. (bus
        is the bus Windows enumerates it by: here every port is a USB device's.)"""
        args = self.arguments(name, description, device, ids, manufacturer)
        if self.pid is None:
            self.first += args
        else:
            self._inside(self.SCRIPT, "plug", *args)

    def unplug(self, name):
        """The port goes from the list (pull the lock's cable first, as a person does)."""
        self._inside(self.SCRIPT, "unplug", name)

    def lose_node(self, name):
        """The port's device node goes while the system still lists the port: what the
        program meets when the port goes between its listing and its opening."""
        self._inside("sh", "-c", f'umount -l "/dev/{name}" && rm -f "/dev/{name}"')

    def path(self, name):
        return f"/dev/{name}"

    def listed(self):
        """The ports the platform lists now, as discovery sees them: name and description."""
        out = self._inside(os.path.join(self.bin_dir, "listports"))
        return [tuple(line.split("\t")[:2]) for line in out.splitlines() if line.strip()]
