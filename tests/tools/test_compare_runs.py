#!/usr/bin/env python3
"""Checks of compare_runs.py: what it masks, how it reports, and that it finds a difference.

Usage: test_compare_runs.py GTPSEARCH
"""
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import compare_runs  # noqa: E402

BIN = None


class Normalise(unittest.TestCase):
    def test_masks_wall_time_only(self):
        cases = [
            (b"Time taken for search heuristic: 0s\n", b"Time taken for search heuristic: 1d 2h 3m 15s\n", True),
            (b"Time taken for bootstrap: 4s\n", b"Time taken for bootstrap: 1m 0s\n", True),
            (b"Time taken for search heuristic: 0s\n", b"Time taken for bootstrap: 0s\n", False),
            (b"Reconciliation cost (D + L): 75106\n", b"Reconciliation cost (D + L): 75107\n", False),
            (b"Current best score: 3 + 5 = 8\r0s\n", b"Current best score: 3 + 5 = 8\r1s\n", False),
        ]
        for a, b, same in cases:
            with self.subTest(a=a, b=b):
                na = compare_runs.normalise(a, Path("/x/old/c"), [])
                nb = compare_runs.normalise(b, Path("/x/new/c"), [])
                self.assertEqual(na == nb, same)

    def test_run_directory_and_ignored_lines(self):
        old = compare_runs.normalise(b"wrote /x/old/c/out.txt\nThreads: 1\nend\n", Path("/x/old/c"), [re.compile(rb"^Threads:")])
        new = compare_runs.normalise(b"wrote /x/new/c/out.txt\nThreads: 3\nend\n", Path("/x/new/c"), [re.compile(rb"^Threads:")])
        self.assertEqual(old, new)
        self.assertEqual(old, b"wrote <run>/out.txt\nend\n")

    def test_first_differences_give_line_and_column(self):
        lines = compare_runs.first_differences(b"a\nbcd\ne\n", b"a\nbXd\ne\nf\n", 10)
        self.assertIn("line 2, column 2:", lines[0])
        self.assertIn("old: bcd", lines[1])
        self.assertIn("new: bXd", lines[2])
        self.assertIn("only the new run has 1 more line(s), from: f", lines[3])
        self.assertEqual(compare_runs.first_differences(b"a\n", b"a", 10), ["    the final newline differs"])


class Revisions(unittest.TestCase):
    def test_a_revision_names_a_commit(self):
        self.assertRegex(compare_runs.revision("HEAD") or "", r"^[0-9a-f]{40}$")
        self.assertIsNone(compare_runs.revision("no-such-revision"))

    def test_neither_file_nor_revision_is_a_usage_error(self):
        r = subprocess.run([sys.executable, str(HERE / "compare_runs.py"), "no-such-revision", BIN, "--quick"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("neither a file nor a git revision", r.stderr)


class WholeRuns(unittest.TestCase):
    def script(self, *args):
        with tempfile.TemporaryDirectory() as d:
            return subprocess.run([sys.executable, str(HERE / "compare_runs.py"), BIN, BIN, d, *args],
                                  capture_output=True, text=True, timeout=600)

    def test_same_binary_is_identical(self):
        r = self.script("--only", "^(gen-mixed-outputs|error-paren|gen-mixed-stdout)$", "-j", "2")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("3 of 3 cases identical", r.stdout)

    def test_a_difference_is_found_and_shown(self):
        r = self.script("--only", "^gen-mixed-outputs$", "--new-args=--nogenetree")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("DIFF  gen-mixed-outputs", r.stdout)
        self.assertIn("out.txt differs", r.stdout)
        self.assertIn("reconciled.nhx", r.stdout)  # no gene trees: written by the old run only

    def test_a_different_exit_status_is_a_difference(self):
        r = self.script("--only", "^gen-mixed$", "--new-args", "-e 9")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("exit status: old 0, new 1", r.stdout)

    def test_usage_errors(self):
        for args in (["--only", "no-such-case"], ["-j", "0"]):
            with self.subTest(args=args):
                self.assertEqual(self.script(*args).returncode, 2)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
