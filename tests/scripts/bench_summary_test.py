#!/usr/bin/env python3
"""bench/summary.py: each case's figure is shown in the unit it was measured in."""
import importlib.util
import io
import json
import os
import subprocess
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(ROOT, "bench", "summary.py")

found = importlib.util.spec_from_file_location("summary", SCRIPT)
summary = importlib.util.module_from_spec(found)
found.loader.exec_module(summary)


class Describe(unittest.TestCase):
    def test_figures_carry_their_own_unit(self):
        cases = [
            ({"name": "A", "real_time": 12.5, "time_unit": "us"}, "12.5 us"),
            ({"name": "B", "real_time": 3.25, "time_unit": "ms"}, "3.2 ms"),
            ({"name": "C", "real_time": 1.5, "time_unit": "s"}, "1.5 s"),
            ({"name": "D", "real_time": 900.0, "time_unit": "ns"}, "900.0 ns"),
            # Reports of old versions name no unit: nanoseconds.
            ({"name": "E", "real_time": 42.0}, "42.0 ns"),
            ({"name": "F", "real_time": 5.0, "time_unit": "us", "x_realtime": 812.4}, "812x real time"),
            ({"name": "G", "error_occurred": True, "error_message": "no device"}, "error: no device"),
        ]
        for case, ending in cases:
            with self.subTest(case=case["name"]):
                line = summary.describe(case)
                self.assertTrue(line.startswith(case["name"] + " "), line)
                self.assertTrue(line.endswith(" " + ending), line)

    def test_an_unknown_unit_is_refused(self):
        with self.assertRaises(ValueError):
            summary.describe({"name": "A", "real_time": 1.0, "time_unit": "fortnights"})

    def test_the_script_reads_a_whole_report(self):
        report = {"context": {}, "benchmarks": [
            {"name": "Round/0", "real_time": 250.0, "time_unit": "us"},
            {"name": "Block/1", "real_time": 80.0, "time_unit": "ns", "x_realtime": 2000.0},
        ]}
        out = subprocess.run([sys.executable, SCRIPT], input=json.dumps(report), capture_output=True,
                             text=True, check=True).stdout.splitlines()
        self.assertEqual(2, len(out), out)
        self.assertTrue(out[0].endswith(" 250.0 us"), out[0])
        self.assertTrue(out[1].endswith(" 2000x real time"), out[1])

    def test_a_program_with_no_case_left_by_the_filter_prints_nothing(self):
        run = subprocess.run([sys.executable, SCRIPT], input="", capture_output=True, text=True)
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertEqual("", run.stdout)


if __name__ == "__main__":
    unittest.main()
