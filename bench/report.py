#!/usr/bin/env python3
"""The table of Pinwatch's performance targets, from benchmark results.

Reads the results of one run (Google Benchmark's JSON format, which the Windows
program writes too), one file per platform, and prints one row per target: the
figure, its floor measured in the same run, their ratio, the goal, the committed
baseline's value and the verdict. With --check it exits 1 when a figure misses its
goal or has regressed past the baseline by more than the row's slack; with
--save-baseline it writes the run's results as the new baseline.

Usage: report.py [--check] [--save-baseline] [--baseline-dir DIR] [--dll FILE]
                 PLATFORM=RESULTS.json...
"""

import argparse
import json
import os
import signal
import sys
from dataclasses import dataclass, field, replace
from typing import Dict, Optional


@dataclass
class Row:
    label: str
    benchmark: str
    figure: str            # counter holding the figure
    floor: Optional[str]   # counter holding its floor, None when there is none
    unit: str
    goal_on: Optional[str] = None   # "figure" or "ratio"; None for a row shown for reference
    goal: float = 0.0               # the largest value that meets the goal
    slack: float = 0.0              # relative growth over the baseline that still passes
    slack_abs: float = 0.0          # ... plus this much, in the unit of the goal
    pending: str = ""               # why the row cannot be held to its goal yet
    floor_note: str = ""            # what the floor is, when it is not measured
    # Another goal on one platform: platform -> (goal_on, goal, slack, slack_abs).
    platform_goals: Dict[str, tuple] = field(default_factory=dict)

    def on(self, platform):
        """The row as `platform` is held to it."""
        if platform not in self.platform_goals:
            return self
        goal_on, goal, slack, slack_abs = self.platform_goals[platform]
        return replace(self, goal_on=goal_on, goal=goal, slack=slack, slack_abs=slack_abs)


# Under Wine a bare thread woken from its wait and joined, with the settings file
# read (the floor of Disconnect), takes about a millisecond on a quiet machine and
# several on a loaded one: the 2 ms of the native build is below what Wine gives
# that work, so the Windows build's Disconnect is held to its floor instead. Each
# system call is a round trip to wineserver of tens of microseconds there, and the
# plugin's own few (its locks, the socket's close, the thread's start) weigh more
# than natively: the first state is held to 1.2 of its floor.
WINE_DISCONNECT = {"wine": ("ratio", 1.5, 0.2, 0.1)}
WINE_FIRST_STATE = {"wine": ("ratio", 1.2, 0.1, 0.05)}


ROWS = [
    Row("Disconnect, idle between passes", "Stop/Idle", "p90_ms", "floor_p90_ms", "ms",
        "figure", 2.0, 0.5, 0.25,
        platform_goals=WINE_DISCONNECT),
    Row("  Disconnect with nothing to stop", "Stop/Idle", "unconnected_median_ms",
        "floor_median_ms", "ms"),
    Row("  settings file in the floor (median)", "Stop/Idle", "floor_file_median_ms",
        "floor_median_ms", "ms"),
    Row("Disconnect, connecting to a black hole", "Stop/Connecting", "p90_ms", "floor_p90_ms",
        "ms", "figure", 2.0, 0.5, 0.25,
        platform_goals=WINE_DISCONNECT),
    Row("Disconnect, silent exchange", "Stop/SilentModule", "p90_ms", "floor_p90_ms", "ms",
        "figure", 2.0, 0.5, 0.25,
        platform_goals=WINE_DISCONNECT),
    Row("Disconnect, trickling reply", "Stop/TricklingReply", "p90_ms", "floor_p90_ms", "ms",
        "figure", 2.0, 0.5, 0.25,
        platform_goals=WINE_DISCONNECT),
    Row("Disconnect, name resolving", "Stop/ResolvingName", "p90_ms", "floor_p90_ms", "ms",
        "figure", 2.0, 0.5, 0.25,
        platform_goals=WINE_DISCONNECT),
    Row("Connect -> first state (median)", "FirstState", "median_ms", "floor_median_ms", "ms",
        "ratio", 1.1, 0.1, 0.05, platform_goals=WINE_FIRST_STATE),
    Row("  same exchange inline, no thread", "FirstState", "inline_median_ms",
        "floor_median_ms", "ms"),
    Row("  blocking exchange inline", "FirstState", "blocking_median_ms", "floor_median_ms",
        "ms"),
    Row("  Connect call itself", "FirstState", "connect_call_median_ms", "floor_median_ms",
        "ms"),
    Row("  settings file and screen in the floor", "FirstState", "floor_file_median_ms",
        "floor_median_ms", "ms"),
    Row("  curl fetching the page", "Curl", "curl_median_ms", "exchange_median_ms", "ms"),
    Row("idle CPU, share of one core", "IdleCpu", "core_ppm", "floor_core_ppm", "ppm",
        "ratio", 1.1, 0.15, 0.05),
    Row("poll interval (median)", "PollInterval", "interval_median_s", "interval_nominal_s",
        "s", "ratio", 1.002, 0.0, 0.002, floor_note="nominal"),
    Row("link down after the last good poll", "PollInterval", "linkdown_s",
        "linkdown_nominal_s", "s", "ratio", 1.005, 0.0, 0.003, floor_note="nominal"),
    Row("Pinwatch.dll size", "DllSize", "kib", None, "KiB", "figure", 250.0, 0.02, 0.0),
]


def base_name(name):
    """A benchmark's name without Google Benchmark's /iterations:N/manual_time."""
    return name.split("/iterations:")[0].split("/manual_time")[0]


def load(path):
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    results = {}
    for entry in data.get("benchmarks", []):
        if entry.get("run_type", "iteration") == "iteration":
            results[base_name(entry["name"])] = entry
    return data, results


def dll_entry(path):
    size = os.path.getsize(path)
    return {"name": "DllSize", "run_name": "DllSize", "run_type": "iteration",
            "iterations": 1, "real_time": 0, "cpu_time": 0, "time_unit": "ms",
            "bytes": size, "kib": size / 1024}


def save_baseline(path, data):
    """Writes `data` as the baseline; benchmarks it lacks (a filtered run) keep
    their entries from the baseline that was there."""
    if os.path.exists(path):
        kept = load(path)[0].get("benchmarks", [])
        fresh = {base_name(entry["name"]) for entry in data.get("benchmarks", [])}
        data["benchmarks"] = [entry for entry in kept if base_name(entry["name"]) not in fresh] \
            + data.get("benchmarks", [])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump(data, file, indent=2)
        file.write("\n")


def number(value):
    if value is None:
        return "-"
    if value == 0:
        return "0"
    magnitude = abs(value)
    if magnitude >= 1000:
        return f"{value:.0f}"
    if magnitude >= 1:
        return f"{value:.4g}" if magnitude < 100 else f"{value:.1f}"
    return f"{value:.3g}"


def ratio_text(value):
    return "-" if value is None else f"{value:.3f}"


def measure(row, results):
    """(figure, floor, ratio, error) of `row` in `results`; None when not run."""
    entry = results.get(row.benchmark)
    if entry is None:
        return None
    if entry.get("error_occurred"):
        return None, None, None, entry.get("error_message", "failed")
    figure = entry.get(row.figure)
    floor = entry.get(row.floor) if row.floor else None
    ratio = figure / floor if figure is not None and floor else None
    return figure, floor, ratio, ""


def gating(row, figure, ratio):
    """The quantity the goal is on; the figure for a row without a goal."""
    return ratio if row.goal_on == "ratio" else figure


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a closed pipe ends the table quietly
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--save-baseline", action="store_true")
    parser.add_argument("--baseline-dir", default=os.path.join(os.path.dirname(__file__),
                                                               "baseline"))
    parser.add_argument("--dll", help="Pinwatch.dll, reported with the wine platform")
    parser.add_argument("results", nargs="+", metavar="PLATFORM=RESULTS.json")
    args = parser.parse_args()

    header = ["platform", "target", "figure", "floor", "ratio", "goal", "baseline", "verdict"]
    table = [header]
    misses = []
    for spec in args.results:
        platform, _, path = spec.partition("=")
        if not path or not os.path.exists(path):
            table.append([platform, "(no results)", "", "", "", "", "", "not run"])
            continue
        data, results = load(path)
        if args.dll and platform == "wine" and os.path.exists(args.dll):
            entry = dll_entry(args.dll)
            results["DllSize"] = entry
            data.setdefault("benchmarks", []).append(entry)
        baseline_path = os.path.join(args.baseline_dir, f"{platform}.json")
        baseline = load(baseline_path)[1] if os.path.exists(baseline_path) else {}

        for row in (row.on(platform) for row in ROWS):
            measured = measure(row, results)
            if measured is None:
                continue
            figure, floor, ratio, error = measured
            if error and row.goal_on is None:
                continue  # the benchmark's row with a goal says it once
            unit = row.unit
            goal = "-"
            if row.goal_on == "figure":
                goal = f"<= {number(row.goal)} {unit}"
            elif row.goal_on == "ratio":
                goal = f"ratio <= {row.goal:g}"
            floor_text = number(floor) + (f" ({row.floor_note})" if row.floor_note else "")
            if row.floor is None:
                floor_text = "-"
            base = measure(row, baseline)
            base_value = gating(row, base[0], base[2]) if base and not base[3] else None
            value = gating(row, figure, ratio)
            if error:
                verdict = f"FAILED: {error}"
                misses.append(f"{platform}: {row.label}: {error}")
            elif row.goal_on is None:
                verdict = ""
            elif row.pending:
                verdict = f"pending ({row.pending})"
            elif value is None:
                verdict = "no figure"
                misses.append(f"{platform}: {row.label}: no figure")
            elif value > row.goal:
                verdict = "MISSED"
                misses.append(f"{platform}: {row.label}: {number(value)} > {row.goal:g}")
            elif base_value is not None and value > base_value * (1 + row.slack) + row.slack_abs:
                verdict = "REGRESSED"
                misses.append(f"{platform}: {row.label}: {number(value)} against the "
                              f"baseline's {number(base_value)}")
            else:
                verdict = "met"
            base_text = "-"
            if base_value is not None:
                base_text = ratio_text(base_value) if row.goal_on == "ratio" else number(base_value)
            table.append([platform, row.label,
                          "" if error else f"{number(figure)} {unit}",
                          "" if error else (floor_text + (f" {unit}" if row.floor else "")),
                          "" if error else ratio_text(ratio), goal, base_text, verdict])

        if args.save_baseline:
            save_baseline(baseline_path, data)

    widths = [max(len(line[i]) for line in table) for i in range(len(header))]
    for index, line in enumerate(table):
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    if args.save_baseline:
        print(f"baseline written to {args.baseline_dir}")
    if misses:
        print("\nmissed:\n  " + "\n  ".join(misses))
    return 1 if args.check and misses else 0


if __name__ == "__main__":
    sys.exit(main())
