#!/usr/bin/env python3
"""Tells a program's own crashes under Wine from those of Wine's processes.

    winecrash.py PROGRAM LOG...

PROGRAM is the program's file name (ombrix.exe); each LOG is the standard
output or error of one run of it, made with WINEDEBUG including +pid (and
+loaddll, which has every thread that loads a library say so).

Wine writes every crash of every process it starts for the run (the program,
but also its device services, which start with its server) to the same
streams: "wine: Unhandled <what> ... (thread TTTT), starting debugger...". The
thread names the process: winedbg's report lists each process with its threads
and marks the faulting one "<=="; failing that, +pid heads every trace line
with "PPPP:TTTT:", and a process's first loaded .exe names it. A crash is the
program's when its process is the program, and also when its process cannot be
told: a crash is never waved through on a guess.

Prints one line a crash (and one when Wine's server reports itself crashed as
it ends, which is no crash of the program); exits 1 when one is the program's,
else 0.
"""

import re
import sys

UNHANDLED = re.compile(r"^wine: Unhandled (.*) \(thread ([0-9a-fA-F]+)\)")
TRACE = re.compile(r"^([0-9a-fA-F]{4,8}):([0-9a-fA-F]{4,8}):")
LOADED_EXE = re.compile(r'^([0-9a-fA-F]{4,8}):[0-9a-fA-F]{4,8}:trace:loaddll:\S+ Loaded L"([^"]*\.exe)"',
                        re.IGNORECASE)
# winedbg's list of processes ("00000020 (D) Z:\tmp\crashme.exe") and of each
# one's threads ("\t00000024    0 <== ").
DBG_PROCESS = re.compile(r"^([0-9a-fA-F]{8}) (?:\(D\) )?(.+?)\s*$")
DBG_THREAD = re.compile(r"^\t([0-9a-fA-F]{8})\s")


def base_name(path):
    return re.split(r"[\\/]", path)[-1].lower()


def read(logs):
    lines = []
    for log in logs:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines += [line.rstrip("\r\n") for line in f]
    return lines


def crashes(program, lines):
    """(process name or None, what, thread, the program's?) for each crash."""
    process_of = {}  # thread -> process, both as ints
    name_of = {}     # process -> file name of its first .exe
    in_threads, listed = False, None
    for line in lines:
        if (m := TRACE.match(line)):
            process_of.setdefault(int(m[2], 16), int(m[1], 16))
        if (m := LOADED_EXE.match(line)):
            name_of.setdefault(int(m[1], 16), base_name(m[2]))
        if line.startswith("Threads:"):
            in_threads = True
            continue
        if in_threads:
            if (m := DBG_THREAD.match(line)) and listed is not None:
                process_of[int(m[1], 16)] = listed
            elif (m := DBG_PROCESS.match(line)):
                listed = int(m[1], 16)
                name_of.setdefault(listed, base_name(m[2]))
            elif not line.startswith("process "):
                in_threads, listed = False, None
    found = []
    for line in lines:
        if (m := UNHANDLED.match(line)):
            thread = int(m[2], 16)
            process = process_of.get(thread)
            name = name_of.get(process) if process is not None else None
            found.append((name, m[1], m[2], name is None or name == program.lower()))
    return found


def main(argv):
    if len(argv) < 3:
        print("usage: winecrash.py PROGRAM LOG...", file=sys.stderr)
        return 2
    program, logs = argv[1], argv[2:]
    programs = 0
    for name, what, thread, programs_own in crashes(program, read(logs)):
        if programs_own:
            programs += 1
            who = program if name else f"{program} (thread {thread} is of no process Wine named)"
            print(f"the program crashed: {who}: {what}")
        else:
            print(f"note: {name} crashed (thread {thread}), which is not the program: {what}")
    if any("wineserver crashed" in line for line in read(logs)):
        print("note: Wine's server dumped its objects as it ended (\"wineserver crashed\"), not the program")
    return 1 if programs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
