#!/usr/bin/env python3
"""The table of Pinwatch's performance targets, from benchmark results.

Reads one run's results (Google Benchmark's JSON, which the Windows build's program
writes too), one file per platform, and prints one row per target: the figure, its
floor from the same run, the ratio of the two, and where the floor includes the
work the plugin is specified with besides its thread (the settings file read, the
screen query) also the ratio against the bare floor without it; then the goal, the
committed baseline's value and the verdict. --check exits 1 when a figure misses
its goal or is worse than the baseline by more than the row's slack;
--save-baseline writes this run's figures as the new baseline.

Usage: report.py [--check] [--save-baseline] [--baseline-dir DIR] [--dll FILE]
                 PLATFORM=RESULTS.json...
"""

import argparse
import json
import os
import signal
import sys
from collections import namedtuple

# goal_on: "figure", "ratio" or None (a row shown for reference); the row passes
# while the goal's quantity is at most `goal`, and at most `slack` (relative) plus
# `slack_abs` worse than the baseline's. `wine` replaces (goal_on, goal, slack,
# slack_abs) for the Windows build.
Row = namedtuple("Row", "label benchmark figure floor bare unit goal_on goal slack slack_abs wine",
                 defaults=(None, None, "", None, 0.0, 0.0, 0.0, None))

# Under Wine a bare thread woken and joined with the settings file read takes about
# a millisecond on a quiet machine and several on a loaded one, more than the 2 ms
# the native build is held to: there each Disconnect is held to its floor. Every
# system call is a round trip to wineserver there: the first state gets 1.2.
WINE_STOP = ("ratio", 1.5, 0.2, 0.1)


def stop_row(label, benchmark):
    return Row(label, benchmark, "p90_ms", "floor_p90_ms", "bare_floor_p90_ms", "ms",
               "figure", 2.0, 0.5, 0.25, WINE_STOP)


ROWS = [
    stop_row("Disconnect, idle between passes (p90)", "Stop/Idle"),
    Row("  Disconnect with nothing to stop (median)", "Stop/Idle", "unconnected_median_ms",
        unit="ms"),
    Row("  settings file read in the floor (median)", "Stop/Idle", "floor_file_median_ms",
        unit="ms"),
    stop_row("Disconnect, connecting to a black hole", "Stop/Connecting"),
    stop_row("Disconnect, silent module", "Stop/SilentModule"),
    stop_row("Disconnect, trickling reply", "Stop/TricklingReply"),
    stop_row("Disconnect, name resolving", "Stop/ResolvingName"),
    Row("Connect -> first state (median)", "FirstState", "median_ms", "floor_median_ms",
        "bare_floor_median_ms", "ms", "ratio", 1.1, 0.1, 0.05, ("ratio", 1.2, 0.1, 0.05)),
    Row("  same exchange inline, no thread", "FirstState", "inline_median_ms", unit="ms"),
    Row("  blocking exchange inline", "FirstState", "blocking_median_ms", unit="ms"),
    Row("  Connect call itself", "FirstState", "connect_call_median_ms", unit="ms"),
    Row("  settings file and screen in the floor", "FirstState", "floor_file_median_ms",
        unit="ms"),
    Row("  curl fetching the page", "Curl", "curl_median_ms", "exchange_median_ms", unit="ms"),
    Row("idle CPU, share of one core", "IdleCpu", "core_ppm", "floor_core_ppm", None, "ppm",
        "ratio", 1.1, 0.15, 0.05),
    Row("poll interval (median; floor nominal)", "PollInterval", "interval_median_s",
        "interval_nominal_s", None, "s", "ratio", 1.002, 0.0, 0.002),
    Row("link down after the last poll (floor nominal)", "PollInterval", "linkdown_s",
        "linkdown_nominal_s", None, "s", "ratio", 1.005, 0.0, 0.003),
    Row("soak: threads, last poll / poll 1000", "Soak", "threads_after", "threads_before",
        None, "", "ratio", 1.0),
    Row("soak: threads, after Stop / before Start", "Soak", "threads_stopped", "threads_idle",
        None, "", "ratio", 1.0),
    Row("soak: descriptors or handles, last / 1000", "Soak", "handles_after", "handles_before",
        None, "", "ratio", 1.0),
    Row("soak: memory, last poll / poll 1000", "Soak", "memory_kib_after", "memory_kib_before",
        None, "KiB", "ratio", 1.05, 0.0, 0.02),
    Row("  soak: polls per second", "Soak", "polls_per_s"),
    Row("Pinwatch.dll size", "DllSize", "kib", unit="KiB", goal_on="figure", goal=250.0,
        slack=0.02),
]


def base_name(name):
    """A benchmark's name without Google Benchmark's /iterations:N/manual_time."""
    return name.split("/iterations:")[0].split("/manual_time")[0]


def load(path):
    """The benchmarks of a results or baseline file, by name."""
    with open(path, encoding="utf-8") as file:
        entries = json.load(file).get("benchmarks", [])
    return {base_name(e["name"]): e for e in entries if e.get("run_type", "iteration") == "iteration"}


def save_baseline(path, results):
    """Keeps the counters the rows read, one line per benchmark; benchmarks this run
    lacks (a filtered run) keep their entries from the baseline that was there."""
    kept = load(path) if os.path.exists(path) else {}
    for name, entry in results.items():
        counters = {c for row in ROWS for c in (row.figure, row.floor, row.bare) if c}
        kept[name] = {"name": name, **{k: v for k, v in entry.items()
                                       if k in counters or k in ("error_occurred", "error_message")}}
    lines = [json.dumps(kept[name], sort_keys=True) for name in kept]
    with open(path, "w", encoding="utf-8") as file:
        file.write('{"benchmarks": [\n' + ",\n".join(lines) + "\n]}\n")


def number(value):
    if value is None:
        return "-"
    magnitude = abs(value)
    if magnitude >= 1000 or value == int(value):
        return f"{value:.0f}"
    return f"{value:.4g}" if magnitude >= 1 else f"{value:.3g}"


def measure(row, results):
    """(figure, ratio, bare ratio, error) of `row` in `results`; None when not run."""
    entry = results.get(row.benchmark)
    if entry is None:
        return None
    if entry.get("error_occurred"):
        return None, None, None, entry.get("error_message", "failed")
    figure = entry.get(row.figure)
    ratio = lambda counter: figure / entry[counter] if figure is not None and entry.get(counter) else None
    return figure, ratio(row.floor), ratio(row.bare), ""


def table_rows(platform, results, baseline, misses):
    for row in ROWS:
        if platform == "wine" and row.wine:
            row = row._replace(goal_on=row.wine[0], goal=row.wine[1], slack=row.wine[2],
                               slack_abs=row.wine[3])
        measured = measure(row, results)
        if measured is None or (measured[3] and row.goal_on is None):
            continue  # not run; or failed, which the row with the goal says
        figure, ratio, bare, error = measured
        value = ratio if row.goal_on == "ratio" else figure
        base = measure(row, baseline)
        base_value = None if not base or base[3] else (base[1] if row.goal_on == "ratio" else base[0])
        goal = {"figure": f"<= {number(row.goal)} {row.unit}", "ratio": f"ratio <= {row.goal:g}"}
        verdict = ""
        if error:
            verdict = f"FAILED: {error}"
        elif row.goal_on and value is None:
            verdict = "no figure"
        elif row.goal_on and value > row.goal:
            verdict = "MISSED"
        elif row.goal_on and base_value is not None and \
                value > base_value * (1 + row.slack) + row.slack_abs:
            verdict = "REGRESSED"
        elif row.goal_on:
            verdict = "met"
        if verdict not in ("", "met"):
            misses.append(f"{platform}: {row.label}: {verdict} ({number(value)}, baseline "
                          f"{number(base_value)})")
        floor = results[row.benchmark].get(row.floor) if row.floor and not error else None
        ratios = [("-" if r is None else f"{r:.3f}") for r in (ratio, bare)]
        yield [platform, row.label, "" if error else f"{number(figure)} {row.unit}".strip(),
               "-" if floor is None else number(floor), *ratios, goal.get(row.goal_on, "-"),
               "-" if base_value is None else number(base_value), verdict]


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a closed pipe ends the table quietly
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--save-baseline", action="store_true")
    parser.add_argument("--baseline-dir", default=os.path.join(os.path.dirname(__file__), "baseline"))
    parser.add_argument("--dll", help="Pinwatch.dll, reported with the wine platform")
    parser.add_argument("results", nargs="+", metavar="PLATFORM=RESULTS.json")
    args = parser.parse_args()

    table = [["platform", "target", "figure", "floor", "ratio", "bare ratio", "goal", "baseline",
              "verdict"]]
    misses = []
    for spec in args.results:
        platform, _, path = spec.partition("=")
        if not os.path.exists(path):
            table.append([platform, "(no results)", "", "", "", "", "", "", "not run"])
            continue
        results = load(path)
        if args.dll and platform == "wine" and os.path.exists(args.dll):
            results["DllSize"] = {"name": "DllSize", "kib": os.path.getsize(args.dll) / 1024}
        baseline_path = os.path.join(args.baseline_dir, f"{platform}.json")
        baseline = load(baseline_path) if os.path.exists(baseline_path) else {}
        table.extend(table_rows(platform, results, baseline, misses))
        if args.save_baseline:
            save_baseline(baseline_path, results)

    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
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
