"""Does a status read off the screen by OCR say what the program should show?

    sametext.py EXPECTED OCR_FILE

Line breaks do not count (the window wraps lines where it must), and OCR may
misread a few letters: the texts must agree to 90 %. A port name (COM9) must be
read exactly. A "*" in EXPECTED stands for a text of the system's own (an error
message): what comes before it and what comes after must each agree.
Exit status 0 when they agree.
"""
import difflib
import re
import sys


def normal(text):
    return " ".join(text.split())


def agree(want, got):
    return difflib.SequenceMatcher(None, want, got).ratio() >= 0.9


expected = normal(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as f:
    seen = normal(f.read())

if "*" in expected:
    head, tail = (part.strip() for part in expected.split("*", 1))
    same = (len(seen) > len(head) + len(tail)
            and agree(head, seen[:len(head)])
            and agree(tail, seen[len(seen) - len(tail):]))
else:
    same = agree(expected, seen)
same = same and all(port in seen for port in re.findall(r"COM\d+", expected))
sys.exit(0 if same else 1)
