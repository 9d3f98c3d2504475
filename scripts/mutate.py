#!/usr/bin/env python3
"""Mutation testing of one C++ source file, by hand (never run in CI).

Makes small deliberate faults ("mutants") in one file, one at a time, builds
only the given targets and runs only the given tests for each. A mutant the
tests fail on is caught; one they pass is a promise nothing checks: a case to
add, or a line that changes nothing a person sees and can go.

    scripts/mutate.py lock/replymatcher.cpp --build build-mut \\
        --targets tst_locksession --tests tst_locksession [--jobs N] [--timeout S] \\
        [--list] [--only 3,17,40] [--filter REGEX]

Run it from the top of the source tree. --build is a CMake build folder; if it
has not been configured, scripts/build.sh configures it (default preset) and
builds the targets. --tests takes ctest names (matched whole) or one regex.

What it mutates, outside comments, string and character literals, preprocessor
lines and blank lines:
  comparison bound     <  <=   >  >=  (the bound moved one way or the other)
  comparison negated   <  >=   >  <=   ==  !=
  logic                &&  ||
  condition            if (X)  to  if (!(X)), if (true), if (false)
  statement removed    a line that is one whole statement ending in ';' and
                       is not a declaration, return, label or brace, replaced
                       by '{}' (so a braceless if keeps its body)
  return inverted      return true;  return false;
  constant             a number n to n+1, n-1 (not below 0) and 0, with its
                       suffix kept: 6000 in milliseconds{6000}, 100ms, 0.5f
  max/min              std::max  std::min  (qMax qMin too)
Mutants that make the same text are made once. They are numbered in the order
of the file; --list prints them, and --only picks numbers from that list (the
numbers hold while the file does not change). --filter keeps the mutants whose
lines match a regular expression.

For each mutant the file is written in place, the targets are built (a build
that fails is "did not build", not caught) and the tests run with a time-out
(a mutant that hangs is "caught by time-out"). The original is kept in
BUILD/mutate-backup/ and written back after every run, also on Ctrl+C, an
error or SIGTERM; if a run was killed outright, the next one refuses to start
until --restore has put the original back. Before the mutants, the original is
built and tested (its tests must pass; their time sets the default time-out),
and a build with an #error line in the file shows the targets compile it. At
the end the original is built again, so the build folder matches the source.

The summary table, and for each survivor its number, file:line, original and
mutated line, are printed and written to BUILD/mutate-<file>.txt; the build and
test output of every mutant goes to BUILD/mutate-<file>.log.

The environment is passed to the tests (for example a smaller number of
generated cases). scripts/mutate-selftest/ checks this script on a small file.
"""

import argparse
import bisect
import dataclasses
import os
import re
import shlex
import signal
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

KINDS = [
    "comparison bound",
    "comparison negated",
    "logic",
    "condition negated",
    "condition true",
    "condition false",
    "statement removed",
    "return inverted",
    "constant",
    "max/min",
]
CAUGHT, TIMED_OUT, SURVIVED, NO_BUILD = "caught", "caught by time-out", "survived", "did not build"
OUTCOMES = [CAUGHT, TIMED_OUT, SURVIVED, NO_BUILD]


@dataclasses.dataclass
class Mutant:
    kind: str
    start: int  # offsets in the file's text of what is replaced
    end: int
    replacement: str
    number: int = 0

    def apply(self, text):
        return text[: self.start] + self.replacement + text[self.end :]


# --- Reading the file: which characters are code -----------------------------

IDENT = re.compile(r"[A-Za-z_]\w*")
PP_NUMBER = re.compile(r"\.?\d(?:[eEpP][+-]|[\w.]|'(?=\w))*")
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s"]{0,16})\(')


def code_view(text):
    """The text with everything that is not code (comments, string and
    character literals, preprocessor lines) turned into spaces, line ends kept,
    so that every offset means the same in both."""
    out = list(text)
    n = len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] not in "\r\n":
                out[k] = " "

    i = 0
    line_start = True  # only white space so far on this line
    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while True:  # to the end of the line, across backslash line ends
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[j:k].rstrip("\r").endswith("\\"):
                    j = k + 1
                    continue
                break
            blank(i, k)
            i = k
            continue
        line_start = False
        if text.startswith("//", i):
            k = text.find("\n", i)
            k = n if k < 0 else k
            blank(i, k)
            i = k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            blank(i, k)
            i = k
            continue
        m = RAW_STRING.match(text, i)
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find(")" + m.group(1) + '"', m.end())
            k = n if k < 0 else k + len(m.group(1)) + 2
            blank(i, k)
            i = k
            continue
        if c in "\"'":
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                k += 2 if text[k] == "\\" else 1
            k = min(k + 1, n)
            blank(i, k)
            i = k
            continue
        m = IDENT.match(text, i) or PP_NUMBER.match(text, i)
        i = m.end() if m else i + 1  # a number's ' is no character literal
    return "".join(out)


# --- The mutants ----------------------------------------------------------------

COMPARISON = re.compile(r"<=>|<<=|>>=|<<|>>|->|<=|>=|==|!=|<|>")
BOUND = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}
NEGATED = {"<": ">=", "<=": ">", ">": "<=", ">=": "<", "==": "!=", "!=": "=="}
TEMPLATE_STOP = re.compile(r"[;{}=?|!+\-/%^~\"']|&&")


def template_close(cv, i):
    """Where the '>' closing a template argument list opened at i is, or None
    when the '<' there reads as a comparison."""
    before = cv[:i].rstrip()
    if not (i > 0 and (cv[i - 1].isalnum() or cv[i - 1] == "_")) and not re.search(r"\btemplate$", before):
        return None  # a comparison is written with a space before it
    depth = 0
    for j in range(i, min(len(cv), i + 400)):
        c = cv[j]
        if TEMPLATE_STOP.match(cv, j):
            return None
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return j
    return None


def comparison_mutants(cv):
    template_ends = set()
    for m in COMPARISON.finditer(cv):
        op, at = m.group(), m.start()
        if op == "<":
            close = template_close(cv, at)
            if close is not None:
                template_ends.add(close)
                continue
        if op == ">" and at in template_ends:
            continue
        if op not in NEGATED or cv[:at].rstrip().endswith("operator"):
            continue
        if op in BOUND:
            yield Mutant("comparison bound", at, m.end(), BOUND[op])
        yield Mutant("comparison negated", at, m.end(), NEGATED[op])


def logic_mutants(cv):
    for m in re.finditer(r"&&|\|\|", cv):
        at, end = m.start(), m.end()
        if m.group() == "&&" and not (cv[at - 1 : at].isspace() and cv[end : end + 1].isspace()):
            continue  # T&& x: a reference, not a conjunction
        yield Mutant("logic", at, end, "||" if m.group() == "&&" else "&&")


def matching_paren(cv, open_at):
    depth = 0
    for j in range(open_at, len(cv)):
        if cv[j] == "(":
            depth += 1
        elif cv[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return None


def condition_mutants(text, cv):
    for m in re.finditer(r"\bif\s*(?:constexpr\s*)?\(", cv):
        open_at = m.end() - 1
        close = matching_paren(cv, open_at)
        if close is None:
            continue
        start, depth = open_at + 1, 0
        for j in range(open_at + 1, close):  # if (init; condition)
            depth += {"(": 1, ")": -1}.get(cv[j], 0)
            if cv[j] == ";" and depth == 0:
                start = j + 1
        while start < close and text[start].isspace():
            start += 1
        end = close
        while end > start and text[end - 1].isspace():
            end -= 1
        condition = text[start:end]
        if not condition or is_declaration(cv[start:end].strip()):
            continue  # if (auto x = ...): no condition to turn
        yield Mutant("condition negated", start, end, "!(" + condition + ")")
        if condition != "true":
            yield Mutant("condition true", start, end, "true")
        if condition != "false":
            yield Mutant("condition false", start, end, "false")


DECLARATION_WORD = re.compile(
    r"(?:const|constexpr|consteval|constinit|static|auto|using|typedef|extern|inline|thread_local|"
    r"volatile|unsigned|signed|struct|class|enum|union|namespace|template|typename|friend|virtual|"
    r"explicit|mutable|register|int|bool|char|double|float|long|short|void)\b"
)
TYPE_THEN_NAME = re.compile(
    r"(?:::)?\w+(?:\s*::\s*~?\w+)*\s*(?:<[^;]*>)?(?:\s*::\s*\w+)*[\s*&]+\w+\s*(?:[=;{(\[,:]|$)"
)
STATEMENT_WORDS = {"delete", "throw", "goto", "emit", "Q_EMIT", "co_await", "co_yield", "break", "continue"}
KEPT_STATEMENT = re.compile(
    r"(?:return|co_return|case|default|public|private|protected|static_assert|Q_UNUSED|Q_OBJECT)\b"
)


def is_declaration(code):
    first = IDENT.match(code)
    if first and first.group() in STATEMENT_WORDS:
        return False
    return bool(DECLARATION_WORD.match(code) or TYPE_THEN_NAME.match(code))


def statement_mutants(cv, line_starts):
    previous = ""  # the code before this line, as far as it tells where a statement begins
    for number, start in enumerate(line_starts):
        end = line_starts[number + 1] if number + 1 < len(line_starts) else len(cv)
        line = cv[start:end]
        code = line.strip()
        if not code:
            continue
        removable = (
            code.endswith(";")
            and re.match(r"(?:[A-Za-z_(*]|::|\+\+|--)", code)
            and not KEPT_STATEMENT.match(code)
            and not is_declaration(code)
            and code.count("(") == code.count(")")
            and code.count("{") == code.count("}")
            and (
                not previous
                or previous[-1] in ";{})"
                or (previous[-1] == ":" and not previous.endswith("::"))
                or re.search(r"\b(?:else|do)$", previous)
            )
        )
        if removable:
            first = start + len(line) - len(line.lstrip())
            last = start + len(line.rstrip())
            yield Mutant("statement removed", first, last, "{}")
        previous = code


def return_mutants(cv):
    for m in re.finditer(r"\breturn\s+(true|false)\s*;", cv):
        yield Mutant("return inverted", m.start(1), m.end(1), "false" if m.group(1) == "true" else "true")


NUMBER_FORMS = [  # prefix, digits and suffix of each form, and its base (None: floating)
    (re.compile(r"(0[xX])([0-9a-fA-F]+)(.*)"), 16),
    (re.compile(r"(0[bB])([01]+)(.*)"), 2),
    (re.compile(r"()(\d+\.\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?|\d+[eE][+-]?\d+)(.*)"), None),
    (re.compile(r"(0)([0-7]+)(.*)"), 8),
    (re.compile(r"()(\d+)(.*)"), 10),
]


def changed_constants(token):
    """The texts a number literal is changed to: n+1, n-1 (not below 0) and 0."""
    plain = token.replace("'", "")
    for form, base in NUMBER_FORMS:
        m = form.fullmatch(plain)
        if not m:
            continue
        prefix, digits, suffix = m.groups()
        if suffix and not re.fullmatch(r"[A-Za-z_]\w*", suffix):
            return []
        if base is None:
            value, write = float(digits), repr
        else:
            value = int(digits, base)
            digit_form = {16: "X" if digits.isupper() else "x", 2: "b", 8: "o", 10: "d"}[base]

            def write(v, digit_form=digit_form):
                return format(v, digit_form)

        texts = []
        for v in (value + 1, value - 1, 0 * value):
            text = prefix + write(v) + suffix
            if v >= 0 and v != value and text not in texts:
                texts.append(text)
        return texts
    return []


def constant_mutants(cv):
    for m in PP_NUMBER.finditer(cv):
        at = m.start()
        if at > 0 and (cv[at - 1].isalnum() or cv[at - 1] in "_.'"):
            continue  # part of a name (qint64) or of another number
        for text in changed_constants(m.group()):
            yield Mutant("constant", at, m.end(), text)


def max_min_mutants(cv):
    swap = {"max": "min", "min": "max", "qMax": "qMin", "qMin": "qMax"}
    for m in re.finditer(r"\bstd\s*::\s*(?:ranges\s*::\s*)?(max|min)\b|\b(qMax|qMin)\b", cv):
        group = 1 if m.group(1) else 2
        yield Mutant("max/min", m.start(group), m.end(group), swap[m.group(group)])


def line_starts_of(text):
    starts = [0]
    for m in re.finditer(r"\n", text):
        if m.end() < len(text):
            starts.append(m.end())
    return starts


def make_mutants(text):
    cv = code_view(text)
    starts = line_starts_of(text)
    found = []
    for source in (
        comparison_mutants(cv),
        logic_mutants(cv),
        condition_mutants(text, cv),
        statement_mutants(cv, starts),
        return_mutants(cv),
        constant_mutants(cv),
        max_min_mutants(cv),
    ):
        found.extend(source)
    # if (a == b): the comparison negated is the condition negated.
    negated = [m for m in found if m.kind == "comparison negated"]
    for condition in [m for m in found if m.kind == "condition negated"]:
        inside = [m for m in negated if condition.start <= m.start < condition.end]
        if len(inside) == 1 and not re.search(r"&&|\|\||\?", cv[condition.start : condition.end]):
            found.remove(inside[0])
    found.sort(key=lambda m: (m.start, KINDS.index(m.kind), m.end, m.replacement))
    mutants, texts = [], set()
    for mutant in found:
        mutated = mutant.apply(text)
        if mutated == text or mutated in texts:
            continue
        texts.add(mutated)
        mutant.number = len(mutants) + 1
        mutants.append(mutant)
    return mutants


# --- Showing a mutant -------------------------------------------------------------


class Lines:
    def __init__(self, text):
        self.text = text
        self.starts = line_starts_of(text)

    def number(self, offset):
        return bisect.bisect_right(self.starts, offset)

    def around(self, mutant):
        """The first line's number, and the original and mutated lines the mutant touches."""
        first = self.number(mutant.start) - 1
        last = self.number(max(mutant.start, mutant.end - 1)) - 1
        a = self.starts[first]
        b = self.starts[last + 1] if last + 1 < len(self.starts) else len(self.text)
        original = self.text[a:b]
        mutated = original[: mutant.start - a] + mutant.replacement + original[mutant.end - a :]
        return first + 1, original.rstrip("\r\n"), mutated.rstrip("\r\n")


def one_line(lines):
    return " | ".join(part.strip() for part in lines.splitlines())


def describe(mutant, lines, name):
    line, original, mutated = lines.around(mutant)
    return f"#{mutant.number} {name}:{line} {mutant.kind}\n    - {one_line(original)}\n    + {one_line(mutated)}"


# --- Running ----------------------------------------------------------------------


class Stop(Exception):
    """SIGTERM or SIGHUP: stop as Ctrl+C does."""


def run(command, cwd, timeout, log):
    """Runs a command in its own process group, its output to the log. Returns
    (exit status or None on time-out, seconds, last lines of its output)."""
    began = time.monotonic()
    log.write(f"$ {shlex.join(command)}\n")
    log.flush()
    process = subprocess.Popen(
        command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True
    )
    try:
        output, _ = process.communicate(timeout=timeout)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        status = None
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise
    text = output.decode("utf-8", "replace")
    log.write(text)
    log.write(f"[{'timed out' if status is None else 'exit ' + str(status)} after {time.monotonic() - began:.1f} s]\n")
    log.flush()
    return status, time.monotonic() - began, "\n".join(text.splitlines()[-25:])


class Source:
    """The file under test, its original kept in the build folder until it is
    back in place."""

    def __init__(self, path, build, name):
        self.path = path
        self.backup = os.path.join(build, "mutate-backup", path_tag(name))
        with open(path, "rb") as f:
            self.original = f.read()

    def keep(self):
        os.makedirs(os.path.dirname(self.backup), exist_ok=True)
        with open(self.backup, "wb") as f:
            f.write(self.original)
            f.flush()
            os.fsync(f.fileno())

    def write(self, text):
        with open(self.path, "wb") as f:
            f.write(text.encode("utf-8", "surrogateescape"))

    def restore(self):
        # Written anew (not copied with its old time), so the build sees it changed.
        with open(self.path, "wb") as f:
            f.write(self.original)
        with open(self.path, "rb") as f:
            if f.read() != self.original:
                raise RuntimeError(f"{self.path} could not be restored; the original is in {self.backup}")
        os.remove(self.backup)


def source_name(path, build):
    """The file's path in its CMake source tree (else from here), as reports name it."""
    home = None
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            home = next((line.split("=", 1)[1].strip() for line in f if line.startswith("CMAKE_HOME_DIRECTORY:")), None)
    except OSError:
        pass
    real = os.path.realpath(path)
    if home and real.startswith(os.path.realpath(home) + os.sep):
        return os.path.relpath(real, os.path.realpath(home))
    return os.path.relpath(path)


def path_tag(name):
    return name.replace(os.sep, "_").lstrip("._")


def tests_regex(tests):
    if all(re.fullmatch(r"[\w.-]+", t) for t in tests):
        return "^(" + "|".join(re.escape(t) for t in tests) + ")$"
    return "|".join(tests)


def parse_only(value):
    numbers = set()
    for part in value.split(","):
        part = part.strip()
        if "-" in part:
            a, b = part.split("-", 1)
            numbers.update(range(int(a), int(b) + 1))
        elif part:
            numbers.add(int(part))
    return numbers


def summary_table(results):
    rows = [k for k in KINDS if any(r["mutant"].kind == k for r in results)]
    header = ["kind"] + OUTCOMES + ["made"]
    table = [header]
    for kind in rows + ["all"]:
        mine = [r for r in results if kind in ("all", r["mutant"].kind)]
        table.append([kind] + [str(sum(r["outcome"] == o for r in mine)) for o in OUTCOMES] + [str(len(mine))])
    widths = [max(len(row[c]) for row in table) for c in range(len(header))]
    lines = []
    for i, row in enumerate(table):
        lines.append("  ".join(cell.ljust(w) if c == 0 else cell.rjust(w) for c, (cell, w) in enumerate(zip(row, widths))))
        if i == 0 or i == len(table) - 2:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(
        description="Pattern mutants of one C++ file, each built and tested (by hand; see the head of this script)."
    )
    parser.add_argument("file", help="the source file to mutate")
    parser.add_argument("--build", required=True, help="the CMake build folder")
    parser.add_argument("--targets", nargs="+", default=[], help="the targets to build for each mutant")
    parser.add_argument("--tests", nargs="+", default=[], help="the ctest names (or one regex) to run")
    parser.add_argument("--list", action="store_true", help="print the mutants and run nothing")
    parser.add_argument("--only", type=parse_only, help="run only these mutant numbers: 3,17,40-45")
    parser.add_argument("--filter", type=re.compile, help="run only the mutants whose lines match this regex")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="parallel build jobs")
    parser.add_argument("--timeout", type=float, help="seconds the tests may take (default: 5 times the original's, at least 10)")
    parser.add_argument("--build-timeout", type=float, default=900, help="seconds a build may take (default 900)")
    parser.add_argument("--restore", action="store_true", help="put back the original a killed run left in the build folder")
    args = parser.parse_args()

    path = os.path.abspath(args.file)
    build = os.path.abspath(args.build)
    name = source_name(path, build)
    source = Source(path, build, name)

    if args.restore:
        if not os.path.exists(source.backup):
            sys.exit(f"no backup of {name} in {build}: nothing to restore")
        with open(source.backup, "rb") as f:
            source.original = f.read()
        source.restore()
        print(f"{name} restored")
        return
    if os.path.exists(source.backup):
        sys.exit(
            f"{source.backup} is left from a run that was killed, and {name} may hold a mutant.\n"
            f"Put the original back with: {shlex.join([sys.argv[0], args.file, '--build', args.build, '--restore'])}"
        )

    text = source.original.decode("utf-8", "surrogateescape")
    lines = Lines(text)
    mutants = make_mutants(text)
    chosen = [
        m
        for m in mutants
        if (args.only is None or m.number in args.only)
        and (args.filter is None or args.filter.search(lines.around(m)[1]))
    ]
    if args.list:
        for m in chosen:
            print(describe(m, lines, name))
        print(f"{len(chosen)} of {len(mutants)} mutants")
        return
    if not args.targets or not args.tests:
        parser.error("--targets and --tests are needed to run the mutants")
    if not chosen:
        sys.exit("no mutant chosen")

    def stop(signum, frame):
        raise Stop(signal.Signals(signum).name)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        print(f"configuring {args.build} with scripts/build.sh")
        env = dict(os.environ, OMBRIX_BUILD_DIR=build, OMBRIX_TARGETS=" ".join(args.targets))
        subprocess.run([os.path.join(ROOT, "scripts", "build.sh")], cwd=ROOT, env=env, check=True)

    if name != source_name(path, build):  # configured just now
        name = source_name(path, build)
        source = Source(path, build, name)
    tag = path_tag(name)
    report_path = os.path.join(build, f"mutate-{tag}.txt")
    log_path = os.path.join(build, f"mutate-{tag}.log")
    build_command = ["cmake", "--build", build, "-j", str(args.jobs), "--target", *args.targets]
    test_command = ["ctest", "-R", tests_regex(args.tests), "--no-tests=error", "--output-on-failure"]
    results = []
    began = time.monotonic()
    finished = False
    with open(log_path, "w", encoding="utf-8") as log:
        # The original first: it must build and pass, and its time sets the time-out.
        status, build_seconds, tail = run(build_command, build, args.build_timeout, log)
        if status != 0:
            sys.exit(f"the original does not build:\n{tail}")
        status, test_seconds, tail = run(test_command, build, args.build_timeout, log)
        if status != 0:
            sys.exit(f"the original fails its tests (or ctest found none):\n{tail}")
        timeout = args.timeout or max(10.0, 5 * test_seconds)
        print(f"original: built in {build_seconds:.1f} s, tests passed in {test_seconds:.1f} s; time-out {timeout:.0f} s")
        print(f"{len(chosen)} of {len(mutants)} mutants to run; output in {log_path}")

        source.keep()
        try:
            # A build that cannot build the file shows the targets compile it.
            source.write(text + "\n#error mutate.py: do the targets compile this file?\n")
            status, _, _ = run(build_command, build, args.build_timeout, log)
            if status == 0:
                sys.exit(f"the targets {' '.join(args.targets)} do not compile {name}")
            for i, mutant in enumerate(chosen, 1):
                log.write(f"\n===== mutant {describe(mutant, lines, name)}\n")
                source.write(mutant.apply(text))
                status, seconds, _ = run(build_command, build, args.build_timeout, log)
                tested = 0.0
                if status != 0:
                    outcome = NO_BUILD
                else:
                    status, tested, _ = run(test_command, build, timeout, log)
                    outcome = TIMED_OUT if status is None else CAUGHT if status != 0 else SURVIVED
                results.append({"mutant": mutant, "outcome": outcome, "build": seconds, "test": tested})
                line = lines.around(mutant)[0]
                print(
                    f"[{i:>{len(str(len(chosen)))}}/{len(chosen)}] #{mutant.number} line {line} {mutant.kind}: "
                    f"{outcome} (build {seconds:.1f} s, tests {tested:.1f} s)",
                    flush=True,
                )
            finished = True
        except (KeyboardInterrupt, Stop) as e:
            print(f"\nstopped ({type(e).__name__} {e}) after {len(results)} of {len(chosen)} mutants", file=sys.stderr)
        finally:
            source.restore()
        if finished:
            status, _, tail = run(build_command, build, args.build_timeout, log)
            if status != 0:
                print(f"warning: the original did not build again:\n{tail}", file=sys.stderr)
        else:
            print(f"{name} is restored; the build folder holds a mutant's build until the next build", file=sys.stderr)

    elapsed = time.monotonic() - began
    report = [
        f"Mutants of {name}" + ("" if finished else " (stopped before the end)"),
        f"command: {shlex.join(sys.argv)}",
        f"when: {time.strftime('%Y-%m-%d %H:%M:%S')}; {len(results)} of {len(mutants)} mutants run in {elapsed:.0f} s"
        + (
            f"; a mutant took {sum(r['build'] + r['test'] for r in results) / len(results):.1f} s on average"
            f" (build {sum(r['build'] for r in results) / len(results):.1f} s,"
            f" tests {sum(r['test'] for r in results) / len(results):.1f} s)"
            if results
            else ""
        ),
        f"original: built in {build_seconds:.1f} s, tests in {test_seconds:.1f} s; tests' time-out {timeout:.0f} s",
        "",
        summary_table(results),
        "",
    ]
    survivors = [r for r in results if r["outcome"] == SURVIVED]
    report.append(f"Survivors ({len(survivors)}): a case to add, or a line that changes nothing a person sees")
    report.extend(describe(r["mutant"], lines, name) for r in survivors)
    report += ["", "Every mutant run:"]
    for r in results:
        m = r["mutant"]
        report.append(f"#{m.number} {name}:{lines.around(m)[0]} {m.kind}: {r['outcome']} ({r['build']:.1f} s + {r['test']:.1f} s)")
    with open(report_path, "w", encoding="utf-8") as f:
        f.write("\n".join(report) + "\n")
    print()
    print("\n".join(report[:report.index("Every mutant run:") - 1]))
    print(f"\nwritten to {report_path}")
    if not finished:
        sys.exit(130)


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, Stop):  # before any mutant was written
        sys.exit("stopped")
