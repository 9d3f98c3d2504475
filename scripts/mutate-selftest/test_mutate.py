#!/usr/bin/env python3
"""Checks scripts/mutate.py on steps.cpp, built with CMake in a temporary folder.
Run by hand (about a minute):  python3 scripts/mutate-selftest/test_mutate.py

Each mutant's outcome is known from tst_steps.cpp: three cannot build (the
static_assert), three hang (step 0 let into the loop, or the loop's step
removed), three survive (the bound's edge and the clamp of negative waits,
left untested on purpose) and the rest fail the test."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MUTATE = os.path.join(HERE, "..", "mutate.py")

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(MUTATE))
import mutate  # noqa: E402

# (line, what the mutant makes of it) -> outcome, for every mutant of steps.cpp.
EXPECTED = {
    (6, "static_assert(sizeof(char) != 1"): "did not build",
    (6, "static_assert(sizeof(char) == 0"): "did not build",
    (6, "static_assert(sizeof(char) == 2"): "did not build",
    (12, "if (!(step <= 0))"): "caught",
    (12, "if (true)"): "caught",
    (12, "if (false)"): "caught by time-out",
    (12, "if (step < 0)"): "caught by time-out",
    (12, "if (step <= 1)"): "caught",
    (13, "return -0;"): "caught",
    (13, "return -2;"): "caught",
    (14, "int steps = 1;"): "caught",
    (15, "while (from <= to)"): "caught",
    (15, "while (from >= to)"): "caught",
    (16, "{}"): "caught by time-out",
    (17, "{}"): "caught",
    (26, "if (!(label.find('<') != std::string::npos))"): "caught",
    (26, "if (true)"): "caught",
    (26, "if (false)"): "caught",
    (27, "return true;"): "caught",
    (29, "return std::min(wait"): "caught",
    (29, "milliseconds{1}) <="): "survived",
    (29, "milliseconds{0}) < std"): "survived",
    (29, "milliseconds{0}) > std"): "caught",
    (29, "<= std::chrono::milliseconds{0};"): "caught",
    (29, "milliseconds{5999}"): "survived",
    (29, "milliseconds{6001}"): "caught",
}


class MutateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="mutate-selftest-")
        cls.src = os.path.join(cls.tmp, "src")
        shutil.copytree(HERE, cls.src, ignore=shutil.ignore_patterns("*.py", "__pycache__"))
        cls.build = os.path.join(cls.tmp, "build")
        subprocess.run(["cmake", "-S", cls.src, "-B", cls.build], check=True, stdout=subprocess.DEVNULL)
        cls.file = os.path.join(cls.src, "steps.cpp")
        with open(cls.file, "rb") as f:
            cls.original = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def mutate(self, *args, **kw):
        command = [sys.executable, MUTATE, self.file, "--build", self.build,
                   "--targets", "tst_steps", "--tests", "tst_steps", "--jobs", "2", *args]
        return subprocess.run(command, capture_output=True, text=True, cwd=self.tmp, **kw)

    def assert_restored(self):
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), self.original)
        self.assertFalse(os.listdir(os.path.join(self.build, "mutate-backup")))

    def test_mutants_made(self):
        text = self.original.decode()
        lines = mutate.Lines(text)
        made = {}
        for m in mutate.make_mutants(text):
            number, original, mutated = lines.around(m)
            key = next((k for k in EXPECTED if k[0] == number and k[1] in mutated), None)
            self.assertIsNotNone(key, f"unexpected mutant #{m.number}: {mutated.strip()}")
            made[key] = m
        self.assertEqual(set(made), set(EXPECTED))
        # Comments, strings, characters, preprocessor lines, declarations and
        # template brackets are left alone (lines 1-4, 8-9, 22, 24-25, 28).
        self.assertFalse({n for n, _ in EXPECTED} & {1, 2, 3, 4, 8, 9, 22, 24, 25, 28})

    def test_list_only_filter(self):
        listed = self.mutate("--list", "--only", "1-3,20").stdout
        self.assertEqual(re.findall(r"^#(\d+) ", listed, re.M), ["1", "2", "3", "20"])
        listed = self.mutate("--list", "--filter", r"\+= step").stdout
        self.assertIn("1 of 26 mutants", listed)
        self.assertIn("+ {}", listed)

    def test_full_run(self):
        began = time.monotonic()
        result = self.mutate("--timeout", "3")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        print(f"\n{result.stdout}\n(full run: {time.monotonic() - began:.0f} s)")
        self.assert_restored()
        with open(os.path.join(self.build, "mutate-steps.cpp.txt")) as f:
            report = f.read()
        text = self.original.decode()
        lines = mutate.Lines(text)
        mutants = {m.number: m for m in mutate.make_mutants(text)}
        outcomes = {}
        for number, outcome in re.findall(r"^#(\d+) \S+:\d+ [^:]+: ([a-z -]+) \(", report, re.M):
            line, _, mutated = lines.around(mutants[int(number)])
            key = next(k for k in EXPECTED if k[0] == line and k[1] in mutated)
            outcomes[key] = outcome
        self.assertEqual(outcomes, EXPECTED)
        self.assertRegex(report, r"all\s+17\s+3\s+3\s+3\s+26")
        self.assertIn("#25 steps.cpp:29 constant\n    - return", report)  # a survivor shown whole

    def test_interrupted_run_restores(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                command = [sys.executable, MUTATE, self.file, "--build", self.build, "--targets", "tst_steps",
                           "--tests", "tst_steps", "--only", "14,16", "--timeout", "30"]
                process = subprocess.Popen(command, cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                log = os.path.join(self.build, "mutate-steps.cpp.log")
                if os.path.exists(log):
                    os.remove(log)
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:  # until the hanging mutant's test runs
                    time.sleep(0.2)
                    if os.path.exists(log):
                        with open(log) as f:
                            sections = f.read().split("===== mutant")
                        if len(sections) > 1 and "$ ctest" in sections[-1]:
                            break
                with open(self.file, "rb") as f:
                    self.assertNotEqual(f.read(), self.original)  # the mutant is in place
                process.send_signal(sig)
                output = process.communicate(timeout=30)[0].decode()
                self.assertEqual(process.returncode, 130, output)
                self.assertIn("stopped", output)
                self.assert_restored()

    def test_left_backup_refused_then_restored(self):
        backup = os.path.join(self.build, "mutate-backup", "steps.cpp")
        os.makedirs(os.path.dirname(backup), exist_ok=True)
        shutil.copyfile(self.file, backup)
        with open(self.file, "ab") as f:
            f.write(b"// a mutant left by a killed run\n")
        result = self.mutate("--only", "1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--restore", result.stderr)
        self.assertEqual(self.mutate("--restore").returncode, 0)
        self.assert_restored()


if __name__ == "__main__":
    unittest.main(verbosity=2)
