#!/usr/bin/env python3
"""Shows that tools/check_layers.py fails on an include against the layers.

Each case lays out a small git tree of headers, runs the checker on it with
--root, and compares its verdict (and the arrow it names) with the expected
one. The printer application's rooms are the cases that matter most: their
order is not visible in the build, only in the checker's list.
"""

import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parent / "check_layers.py"

# (name, {file: included file or None}, expected exit code, expected text)
CASES = [
    ("a room includes one below it",
     {"printerapp/server/A.h": "printerapp/documents/B.h", "printerapp/documents/B.h": None},
     0, "all downward"),
    ("the driver room includes the server room",
     {"printerapp/driver/A.h": "printerapp/server/B.h", "printerapp/server/B.h": None},
     1, "upward include printerapp/driver -> printerapp/server"),
    ("the documents room includes the server room",
     {"printerapp/documents/A.h": "printerapp/server/B.h", "printerapp/server/B.h": None},
     1, "upward include printerapp/documents -> printerapp/server"),
    ("the labels room includes the documents room",
     {"printerapp/labels/A.h": "printerapp/documents/B.h", "printerapp/documents/B.h": None},
     1, "upward include printerapp/labels -> printerapp/documents"),
    ("a room includes the application's main folder",
     {"printerapp/server/A.h": "printerapp/B.h", "printerapp/B.h": None},
     1, "upward include printerapp/server -> printerapp"),
    ("the filter includes the printer application",
     {"printer/A.h": "printerapp/driver/B.h", "printerapp/driver/B.h": None},
     1, "upward include printer -> printerapp/driver"),
    ("a room missing from the list",
     {"printerapp/attic/A.h": "printerapp/driver/B.h", "printerapp/driver/B.h": None},
     1, "folder printerapp/attic is not in LAYERS"),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        for name, included in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(f'#include "{included}"\n' if included else "#pragma once\n")
        subprocess.run(["git", "init", "-q", root], check=True)
        result = subprocess.run([sys.executable, str(CHECKER), "--root", root],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


def main():
    failed = 0
    for name, files, expected_code, expected_text in CASES:
        code, output = run_case(files)
        if code != expected_code or expected_text not in output:
            failed += 1
            print(f"FAIL {name}: exit {code}, wanted {expected_code} with "
                  f"'{expected_text}'; the checker said:\n{output}")
        else:
            print(f"ok   {name}")
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
