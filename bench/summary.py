#!/usr/bin/env python3
"""One line per case of a Google Benchmark JSON report (read from stdin;
nothing for an empty input, a program whose cases the filter left out):
how many times faster than real time the work runs where the case counts
it (x_realtime), the heap a reader adds where the case measures that
(bytes_per_reader), else the wall time of one iteration in the case's own
unit, with the cost per listed line where the case counts lines."""
import json
import sys

# Google Benchmark reports real_time in the unit the case asked for.
UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def describe(case):
    if case.get("error_occurred"):
        return "%-40s %s" % (case["name"], "error: " + case.get("error_message", "unknown"))
    ratio = case.get("x_realtime")
    if ratio:
        return "%-40s %10.0fx real time" % (case["name"], ratio)
    heap = case.get("bytes_per_reader")
    if heap is not None:
        return "%-40s %10.0f bytes per reader" % (case["name"], heap)
    unit = case.get("time_unit", "ns")
    if unit not in UNITS:
        raise ValueError("%s: unknown time unit '%s'" % (case["name"], unit))
    text = "%-40s %10.1f %s" % (case["name"], case["real_time"], unit)
    if "per_line_us" in case:
        text += " (%.1f us per line of %d)" % (case["per_line_us"], case["lines"])
    return text


def main():
    text = sys.stdin.read()
    # A program none of whose cases the filter picks prints no report.
    if not text.strip():
        return
    for case in json.loads(text)["benchmarks"]:
        print(describe(case))


if __name__ == "__main__":
    main()
