#!/usr/bin/env python3
"""Tests of scripts/check_layers.py on the small project in fixtures/layered.

Each test works on a copy of the fixture in a temporary folder, so planted includes
never reach the repository. Run one test with:
  check_layers_test.py --script <check_layers.py> --cmake <cmake> <TestCase.test_name>
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "layered")
SCRIPT = None
CMAKE = "cmake"

# file to plant into (created when missing), include to append, expected report
# with {line} standing for the planted line.
WRONG_WAY = [
    ("lower/lower.cpp", "upper/upper.h",
     "lower/lower.cpp:{line}: includes upper/upper.h of layers_upper, "
     "which layers_lower does not link"),
    ("lower/lower.h", "upper/upper.h",
     "lower/lower.h:{line}: includes upper/upper.h of layers_upper, "
     "which layers_lower does not link"),
    # Not compiled by any target (another OS's file): judged by its folder's library.
    ("lower/lower_win.cpp", "upper/upper.h",
     "lower/lower_win.cpp:{line}: includes upper/upper.h of layers_upper, "
     "which layers_lower does not link"),
    # Headers-only library: owns the folder named after it.
    ("common/common.h", "lower/lower.h",
     "common/common.h:{line}: includes lower/lower.h of layers_lower, "
     "which layers_common does not link"),
    ("tool/tool.cpp", "upper/upper.h",
     "tool/tool.cpp:{line}: includes upper/upper.h of layers_upper, "
     "which layers_tool does not link"),
]


def run_check(source_dir):
    return subprocess.run([sys.executable, SCRIPT, "--cmake", CMAKE, source_dir],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False)


def append_include(path, include):
    """Appends an include line to path; returns its line number."""
    text = ""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as existing:
            text = existing.read()
    if text and not text.endswith("\n"):
        text += "\n"
    text += f'#include "{include}"\n'
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return text.count("\n")


class CheckLayersTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="check_layers_test.")
        self.project = os.path.join(self.work, "layered")
        shutil.copytree(FIXTURE, self.project)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_clean_fixture_passes(self):
        # The fixture includes downward only: directly linked, through a chain of
        # links, the same folder, a generated header and a system header.
        result = run_check(self.project)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_wrong_way_includes_are_reported(self):
        expected = []
        for file, include, report in WRONG_WAY:
            line = append_include(os.path.join(self.project, file), include)
            expected.append(report.format(line=line))
        result = run_check(self.project)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted(expected))

    def test_unconfigurable_project_is_an_error(self):
        append_include(os.path.join(self.project, "lower/lower.cpp"), "upper/upper.h")
        with open(os.path.join(self.project, "CMakeLists.txt"), "a", encoding="utf-8") as out:
            out.write('message(FATAL_ERROR "fixture broken on purpose")\n')
        result = run_check(self.project)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertIn("fixture broken on purpose", result.stderr)


def main():
    global SCRIPT, CMAKE
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--cmake", default="cmake")
    args, rest = parser.parse_known_args()
    SCRIPT = os.path.abspath(args.script)
    CMAKE = args.cmake
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
