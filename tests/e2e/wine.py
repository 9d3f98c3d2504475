"""The Windows build under Wine 10, driven as a person drives it, for the
end-to-end scenarios (scripts/e2e.sh --wine sets the stage: a Wine prefix with
the program installed, the display, the time zone).

Keys and mouse go through xdotool; the status is read as a person copies it: a
click in the status area, Ctrl+A, Ctrl+C, and the clipboard (which Wine shares
with the X server) read with xclip. No accessibility tree is read here.

The ports: Qt lists on Windows what SetupAPI lists of the Ports class, and Wine's
SetupAPI lists the device entries under HKLM\\System\\CurrentControlSet\\Enum
(in registry order: by bus, then device id), then the values of
HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM not yet listed. So a port is an Enum entry
with its description and COM name, plus its SERIALCOMM value; its COM name leads,
through HKLM\\Software\\Wine\\Ports (set once by e2e.sh for COM1 to COM8, each to
a link in the ports folder), to the pseudo-terminal of the simulated device. A
port is plugged in or pulled by changing the registry and the link while the
program runs, as Windows changes its device list.

Wine is the back end the scenarios drive the Windows build through, as they
drive the Linux program through harness.Linux.
"""

import os
import re
import subprocess
import sys
import time

from harness import Failure, check, close_window, reap, recorder, wait_for, xdotool

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE10 = os.path.join(ROOT, "scripts", "wine10.sh")

PORTS_CLASS = "{4d36e978-e325-11ce-bfc1-08002be10318}"
ACTIONS = ["Visa tid i låset", "Visa serienummer", "Ställ klockan: QVA530/QVA540 (UTC)",
           "Ställ klockan: QVA186 (lokal tid)"]
# The controls after the status area in the window's Tab order.
AFTER_STATUS = ["Välj port… (Ctrl+P)", "Hjälp (F1)"]


def wine(*args, timeout=120, **kwargs):
    return subprocess.run([WINE10, "wine", *args], timeout=timeout, **kwargs)


def import_reg(folder, lines):
    """Imports registry lines (REGEDIT5, in UTF-16LE as regedit reads anything
    beyond ASCII)."""
    path = os.path.join(folder, f"ports-{time.monotonic_ns()}.reg")
    text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
    with open(path, "wb") as reg:
        reg.write(b"\xff\xfe" + text.encode("utf-16-le"))
    result = wine("regedit", "/S", path, capture_output=True)
    check(result.returncode == 0, f"regedit failed: {result.stderr[-300:]!r}")


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Wine:
    """The prefix e2e.sh made, and what every scenario shares."""

    platform = "wine"

    def __init__(self, bin_dir, out_dir):
        self.bin_dir = bin_dir  # locksim, for Linux
        self.program_dir = os.environ["OMBRIX_E2E_WINE_PROGRAM"]  # the installed folder
        self.listports = os.environ["OMBRIX_E2E_WINE_LISTPORTS"]
        self.links = os.environ["OMBRIX_E2E_WINE_LINKS"]  # where COMn's links are
        self.out_dir = out_dir
        self.keys = []  # Enum entries made so far, to take away
        # Tells the program's own crashes from those of Wine's processes.
        sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
        import winecrash
        self.crash_verdict = winecrash

    def ports(self, folder):
        return WinePorts(self, folder)

    def program(self, folder, ports, env, args=(), program_dir=None):
        """The installed program, started as the Start menu starts it: with no
        arguments, and in the prefix's own environment (env, the Linux program's, is
        not its)."""
        check(not args, "the Windows back end starts the program as the Start menu does, with no arguments")
        check(program_dir in (None, self.program_dir), "the Windows back end starts the installed program only")
        # A scenario that names no ports has none: none of an earlier one's.
        (ports or self.ports(folder)).begin()
        return WineOmbrix(self, folder)

    def crashes(self, apps):
        """A fault of the program itself in any of its runs, or None."""
        for app in apps:
            for stream in (app.output, app.errors):
                if not stream.closed:
                    stream.flush()
            lines = self.crash_verdict.read([app.output_path, app.errors_path])
            for name, what, thread, programs_own in self.crash_verdict.crashes("ombrix.exe", lines):
                if programs_own:
                    return f"the program crashed: {what} (thread {thread}; see {app.errors_path})"
                print(f"      note: {name} crashed, which is not the program: {what}", flush=True)
        return None

    def unused_dlls(self, app):
        """The DLLs (and plugins) installed beside the program that a run of it never loaded."""
        loaded = set()
        # +loaddll: Loaded L"C:\\Program Files\\Ombrix\\platforms\\qwindows.dll" (backslashes doubled)
        pattern = re.compile(r'Loaded L"C:\\\\Program Files\\\\Ombrix\\\\([^"]*)"', re.IGNORECASE)
        with open(app.errors_path, encoding="utf-8", errors="replace") as errors:
            for line in errors:
                if (found := pattern.search(line)):
                    loaded.add(found[1].replace("\\\\", "/").lower())
        installed = []
        for folder, _, files in os.walk(self.program_dir):
            for name in files:
                if name.lower().endswith(".dll"):
                    installed.append(os.path.relpath(os.path.join(folder, name), self.program_dir))
        return sorted(name for name in installed if name.lower() not in loaded)

    def set_dpi(self, dots):
        """Windows' scale (96 dots per inch is 100 %); taken at the start of Wine's server."""
        result = wine("reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                      "/d", str(dots), "/f", capture_output=True)
        check(result.returncode == 0, "the scale could not be set")
        subprocess.run([WINE10, "wineserver", "-k"], capture_output=True, timeout=60)
        subprocess.run([WINE10, "wineserver", "-w"], capture_output=True, timeout=60)
        with open(os.environ["OMBRIX_E2E_WINE_SERVER_LOG"], "ab") as log:
            subprocess.run([WINE10, "wineserver", "-p"], stderr=log, timeout=60)
        # Wine's services start with it and keep what it was given open: nothing to wait on.
        wine("cmd", "/c", "exit", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The mount manager linked the ports again as the server started: to ours.
        for number in range(1, 9):
            link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", f"com{number}")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.path.join(self.links, f"com{number}"), link)

    def record_opened(self, stage, log):
        """Pages the program hands to Windows are opened by Wine's own handler,
        winebrowser, which hands their address to a browser on the Linux side:
        here one that writes each address it is given to log, a line each. The
        prefix names no handler for .html pages, where a Windows machine names
        its browser's: winebrowser is named."""
        browser = os.path.join(stage.folder, "record-browser")
        recorder(browser, log)
        for args in (["HKCR\\.html", "/ve", "/d", "htmlfile"],
                     ["HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", browser]):
            result = wine("reg", "add", *args, "/f", capture_output=True)
            check(result.returncode == 0, f"the page handler could not be set: {result.stderr[-300:]!r}")

    def program_to_change(self, folder):
        """A folder of the program whose files a scenario may take away (and puts
        back): the installed one."""
        return self.program_dir

    def stop(self):
        pass


class WinePorts:
    """The ports Windows lists, as registry entries, each with a device behind it."""

    def __init__(self, wine_stage, folder):
        self.wine = wine_stage
        self.folder = folder
        self.plugged = {}  # COMn: (Enum key, SERIALCOMM value name)
        self.first = []
        self.running = False
        for number in range(1, 9):
            self._link(f"COM{number}", None)

    def _entry(self, name, description, device, ids, manufacturer, bus):
        number = int(name[3:])
        vid, _, pid = (ids or "1209:0001").upper().partition(":")
        if bus == "BTHENUM":
            # As Windows makes one for a paired device: the Serial Port profile's id.
            key = (f"BTHENUM\\{{00001101-0000-1000-8000-00805f9b34fb}}_LOCALMFG&0002\\"
                   f"7&2a3b4c5d&0&0011223344{number:02d}_C00000000")
            service, value = "BTHMODEM", f"\\Device\\BthModem{number}"
        elif bus == "ACPI":
            key, service, value = f"ACPI\\PNP0501\\{number}", "Serial", f"\\Device\\Serial{number - 1}"
        elif bus == "FTDIBUS":
            key = f"FTDIBUS\\VID_{vid}+PID_{pid}+A5{number:04d}BIA\\0000"
            service, value = "FTSER2K", f"\\Device\\VCP{number}"
        else:
            key = f"USB\\VID_{vid}&PID_{pid}\\6&1a2b3c4d&0&{number}"
            service, value = "usbser", f"\\Device\\USBSER{number:03d}"
        full = f"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\{key}"
        lines = [
            f"[{full}]",
            f'"ClassGUID"="{PORTS_CLASS}"',
            '"Class"="Ports"',
            f'"DeviceDesc"={quoted(description)}',
            f'"FriendlyName"={quoted(f"{description} ({name})")}',
            f'"Mfg"={quoted(manufacturer or "")}',
            f'"Service"="{service}"',
            "",
            f"[{full}\\Device Parameters]",
            f'"PortName"="{name}"',
            "",
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]",
            f"{quoted(value)}=\"{name}\"",
            "",
        ]
        self._link(name, device.port)
        self.plugged[name] = (full, value)
        self.wine.keys.append(full)
        return lines

    def _link(self, name, target):
        link = os.path.join(self.wine.links, name.lower())
        if os.path.lexists(link):
            os.remove(link)
        if target:
            os.symlink(target, link)

    def plug(self, name, description, device, ids=None, manufacturer=None, bus="USB"):
        """A port with a device behind it; plugged in now when the program runs."""
        if self.running:
            import_reg(self.folder, self._entry(name, description, device, ids, manufacturer, bus))
        else:
            self.first.append((name, description, device, ids, manufacturer, bus))

    def wire(self, name, device):
        """A port that is there to be opened by its name, and no more: the lock is
        reached with Ctrl+P. A lock wired to a port in another's place replaces it."""
        self._link(name, device.port)

    def begin(self):
        """This scenario's ports, and no one else's, as the program starts."""
        if self.running:
            return
        lines = []
        for key in self.wine.keys:
            lines += [f"[-{key}]", ""]
        self.wine.keys = []
        lines += ["[-HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]", ""]
        for port in self.first:
            lines += self._entry(*port)
        import_reg(self.folder, lines)
        self.running = True

    def unplug(self, name):
        """The port goes from the list (pull the device's cable first)."""
        key, value = self.plugged.pop(name)
        import_reg(self.folder, [f"[-{key}]", "", "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]",
                                 f"{quoted(value)}=-", ""])
        self._link(name, None)

    def lose_node(self, name):
        """The port's device goes while Windows still lists it: what the program meets
        when the port goes between its listing and its opening."""
        self._link(name, None)

    @staticmethod
    def path(name):
        """What the program opens the port by."""
        return name

    def listed(self):
        result = wine(self.wine.listports, capture_output=True, timeout=60,
                      env=dict(os.environ, WINEPATH=self.wine.program_dir))
        out = result.stdout.decode("utf-8", "replace").replace("\r", "")
        return [tuple(line.split("\t")[:2]) for line in out.splitlines() if line.strip()]


class WineOmbrix:
    """One run of ombrix.exe under Wine and its window."""

    def __init__(self, wine_stage, folder):
        self.wine = wine_stage
        n = len([f for f in os.listdir(folder) if f.startswith("ombrix.out")])
        self.output_path = os.path.join(folder, f"ombrix.out{n or ''}")
        self.errors_path = os.path.join(folder, f"ombrix.err{n or ''}")
        self.output = open(self.output_path, "wb")
        self.errors = open(self.errors_path, "wb")
        env = dict(os.environ, WINEDEBUG="+pid,+loaddll")  # as the crash verdict reads them
        self.process = subprocess.Popen([WINE10, "wine", os.path.join(self.wine.program_dir, "ombrix.exe")],
                                        stdout=self.output, stderr=self.errors, env=env)
        # Searched again and again rather than with --sync: Wine makes and drops
        # windows of its own meanwhile, and one that goes while xdotool looks at
        # it ends that search with an X error.
        self.window = wait_for(self._find_window, 60, "the window did not appear", interval=0.5)
        title = subprocess.run(["xdotool", "getwindowname", str(self.window)], capture_output=True,
                               text=True).stdout.strip()
        check(title == "Ombrix 1.1.1", f"the window is titled {title!r}")
        time.sleep(2)  # first paint
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window)], capture_output=True, timeout=10)

    def _find_window(self):
        check(self.process.poll() is None, f"the program ended at once ({self.process.returncode})")
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ombrix"],
                               capture_output=True, text=True, timeout=10)
        ids = found.stdout.split()
        return int(ids[0]) if ids else None

    def _size(self):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(self.window)],
                                  capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def focus_status(self):
        """A click in the status area, which takes the keyboard focus there. The
        status area takes the window's width and the height the four buttons
        above it and the row below it leave: below the middle of the window at
        any size and scale."""
        width, height = self._size()
        xdotool("mousemove", "--window", self.window, width // 2, int(height * 0.62), "click", "1")
        time.sleep(0.1)
        xdotool("mousemove", "--window", self.window, 2, 2)

    _into_status = focus_status  # the name scripts/screenshots.py calls it by

    def tab_to(self, name, tries=None):
        """The keyboard focus on the control named name, with no tree to read where
        it is: from the status area, Shift+Tab goes back up through the buttons
        above it, and Tab on to those after it. (tries: the Linux back end's
        bound; the way here is known.)"""
        self.focus_status()
        if name in ACTIONS:
            self.key(*["shift+Tab"] * (len(ACTIONS) - ACTIONS.index(name)))
        else:
            self.key(*["Tab"] * (AFTER_STATUS.index(name) + 1))

    def press(self, name):
        """The action button named name pressed with the keyboard."""
        self.tab_to(name)
        self.key("space")

    def key(self, *keys):
        xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        xdotool("type", "--delay", "30", text)

    def status(self):
        self._into_status()
        self.key("ctrl+a", "ctrl+c")
        time.sleep(0.3)
        copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
        return copied.stdout.decode("utf-8", "replace").replace("\r", "")

    def wait_status(self, predicate, timeout, what):
        last = [""]

        def matches():
            check(self.process.poll() is None, "the program ended unasked")
            last[0] = self.status()
            return predicate(last[0])

        try:
            return wait_for(matches, timeout, "", interval=0.3)
        except Failure as failure:
            if str(failure):
                raise
            raise Failure(f"{what}; the status reads {last[0]!r}") from None

    def open_port_dialog(self):
        """Ctrl+P, and the dialog given the time to open."""
        self.key("ctrl+p")
        time.sleep(1)

    def type_in_port_dialog(self, port):
        """Ctrl+P, and the port typed over what the entry held."""
        self.open_port_dialog()
        self.key("ctrl+a")
        self.type(port)
        time.sleep(0.3)

    def choose_port(self, port):
        """Ctrl+P, the port typed, Enter."""
        self.type_in_port_dialog(port)
        self.key("Return")
        time.sleep(0.5)

    def said(self):
        self.output.flush()
        with open(self.output_path, encoding="utf-8", errors="replace") as output:
            return output.read().replace("\r", "").splitlines()

    def close(self):
        # Wine may refuse an X request for a window it is remaking; the key is sent again.
        for _ in range(3):
            if subprocess.run(["xdotool", "key", "--window", str(self.window), "alt+F4"],
                              capture_output=True).returncode != 0:
                subprocess.run(["xdotool", "key", "alt+F4"], capture_output=True)
            try:
                self.process.wait(5)
                return
            except subprocess.TimeoutExpired:
                pass

    def close_once(self):
        """One close request from the window manager (WM_DELETE_WINDOW), as a click
        on the window's close box sends it, and no second: Wine turns it into
        SC_CLOSE, and that into WM_CLOSE. It goes to the window shown now, which
        is the one a person clicks; if Wine has made it anew since the program
        started, that is said."""
        shown = self._shown()
        if shown and shown[0] != self.window:
            print(f"      note: the window is {shown[0]} now, not {self.window} as at the start", flush=True)
            self.window = shown[0]
        close_window(self.window)

    def _shown(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ombrix"],
                               capture_output=True, text=True, timeout=10)
        return [int(window) for window in found.stdout.split()]

    def window_shown(self):
        return self.window in self._shown()

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            subprocess.run([WINE10, "wine", "taskkill", "/F", "/IM", "ombrix.exe"], capture_output=True,
                           timeout=60)
            reap(self.process)
        self.output.close()
        self.errors.close()
