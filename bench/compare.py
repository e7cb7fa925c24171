#!/usr/bin/env python3
"""Compares two sets of notify-bench --benchmark_format=json outputs, for
example of two commits run one after the other on the same machine:

    compare.py before-1.json,before-2.json after-1.json,after-2.json

For every case in both, prints the median over all repetitions of all files
of each side (per delivery for BM_PushFanout, per record for bursts) and the
ratio after / before."""

import json
import statistics
import sys

from report import case_name

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def figure(run):
    if "ns_per_delivery" in run:
        return run["ns_per_delivery"], "ns per delivery"
    if "items_per_second" in run:
        return 1e9 / run["items_per_second"], "ns per record"
    return run["real_time"] * UNIT_NS[run["time_unit"]], "ns"


def load(paths):
    figures = {}
    for path in paths.split(","):
        with open(path) as stream:
            for run in json.load(stream)["benchmarks"]:
                if run.get("run_type") == "aggregate":
                    continue
                value, unit = figure(run)
                figures.setdefault(case_name(run), ([], unit))[0].append(value)
                if "longest_gap_ms" in run:
                    figures.setdefault(case_name(run) + " longest gap", ([], "ms"))[0].append(
                        run["longest_gap_ms"])
    return {name: (statistics.median(values), unit) for name, (values, unit) in figures.items()}


def main():
    before, after = load(sys.argv[1]), load(sys.argv[2])
    print("| case | before | after | after / before |")
    print("|---|---|---|---|")
    for name, (old, unit) in before.items():
        if name not in after:
            continue
        new = after[name][0]
        print(f"| `{name}` | {old:.1f} {unit} | {new:.1f} {unit} | {new / old:.2f}x |")


if __name__ == "__main__":
    main()
