#!/usr/bin/env python3
"""Counts, from the trace bench/wine-trace.sh writes, the calls Pinwatch.dll makes
into other modules (relay lines whose return address lies in the module) and the
wineserver requests made while each runs on the same thread, for the last cycle
of pinwatch_trace_driver.exe: the Connect call (host thread), the first poll
(the thread the module started, from its start to its first closesocket), one idle pass (the
idle second's counts divided by its 50 passes) and Disconnect (both threads).
Calls of the C runtime's string functions are summed into one line.

Usage: trace_counts.py TRACE_FILE
"""

import collections
import re
import sys

CALL = re.compile(r"^[\d.]+:([0-9a-f]{4}):Call ([\w.]+)\((.*)\) ret=([0-9a-f]{8})")
RET = re.compile(r"^[\d.]+:([0-9a-f]{4}):Ret  ([\w.]+)\(\).* ret=([0-9a-f]{8})")
REQUEST = re.compile(r"^([0-9a-f]{4}): ([a-z_]+)\((?!\) =)")  # not the reply lines
MODULE = re.compile(r'module=([0-9A-F]{8}) L"Pinwatch.dll"')
THREAD_START = re.compile(r"^[\d.]+:([0-9a-f]{4}):Starting thread proc ([0-9A-F]{8})")
OUTSIDE = "(in no call of the module: host callbacks, thread start and end)"
STRING_CALLS = {"msvcrt.memchr", "msvcrt.memcpy", "msvcrt.memmove", "msvcrt.memcmp",
                "msvcrt.memset", "msvcrt.strlen"}
PASSES_PER_IDLE_SECOND = 50
PHASES = ["Connect call (host thread)", "first poll (polling thread)",
          "one idle pass (polling thread)", "Disconnect (host thread)",
          "Disconnect (polling thread)"]


def image_end(path, base):
    """The module's extent: from its base up to the next module loaded above it."""
    starts = sorted({int(m.group(1), 16) for m in
                     (re.search(r"module=([0-9A-F]{8})", line) for line in open(path, errors="replace"))
                     if m})
    above = [start for start in starts if start > base]
    return above[0] if above else base + 0x1000000


def main():
    path = sys.argv[1]
    lines = open(path, errors="replace").read().splitlines()
    cycles = sum(1 for line in lines if "SetLastError(c0ffee01)" in line)
    if cycles == 0:
        sys.exit(f"{path}: no marks of the trace driver")
    base = end = None
    host = None
    cycle = 0
    host_phase = None
    idle = disconnecting = False
    polling = set()  # threads the module started
    polled = set()  # polling threads past their first poll
    calls = collections.defaultdict(collections.Counter)
    requests = collections.defaultdict(collections.Counter)
    kinds = collections.defaultdict(collections.Counter)
    current = {}  # thread -> the module's call it is in

    def phase(thread):
        if cycle != cycles:
            return None
        if thread == host:
            return host_phase
        if thread not in polling:
            return None
        if disconnecting:
            return PHASES[4]
        if idle:
            return PHASES[2]
        return PHASES[1] if thread not in polled and host_phase != PHASES[3] else None

    for line in lines:
        if base is None:
            found = MODULE.search(line)
            if found:
                base = int(found.group(1), 16)
                end = image_end(path, base)
            continue
        match = THREAD_START.match(line)
        if match and base <= int(match.group(2), 16) < end:
            polling.add(match.group(1))
            continue
        match = CALL.match(line)
        if match:
            thread, name, args, ret = match.groups()
            if name == "KERNEL32.SetLastError" and args.startswith("c0ffee"):
                mark = int(args[-2:], 16)
                host = thread
                cycle += mark == 1
                host_phase = {1: PHASES[0], 5: PHASES[3]}.get(mark)
                idle = mark == 3
                disconnecting = mark == 5
                continue
            if base <= int(ret, 16) < end and thread not in current:
                current[thread] = (name, ret)
                where = phase(thread)
                if where:
                    calls[where]["C runtime string calls" if name in STRING_CALLS else name] += 1
            continue
        match = RET.match(line)
        if match:
            thread, name, ret = match.groups()
            if current.get(thread) == (name, ret):
                del current[thread]
                if name == "ws2_32.closesocket" and thread != host:
                    polled.add(thread)
            continue
        match = REQUEST.match(line)
        if match:
            thread, request = match.groups()
            where = phase(thread)
            if where:
                inside = current[thread][0] if thread in current else OUTSIDE
                requests[where]["C runtime string calls" if inside in STRING_CALLS else inside] += 1
                kinds[where][request] += 1

    for where in PHASES:
        share = PASSES_PER_IDLE_SECOND if where == PHASES[2] else 1
        total_calls = sum(calls[where].values()) / share
        total_requests = sum(requests[where].values()) / share
        print(f"{where}: {total_calls:g} calls, {total_requests:g} wineserver requests")
        names = set(calls[where]) | set(requests[where])
        for name in sorted(names, key=lambda n: (-requests[where][n], -calls[where][n], n)):
            print(f"  {calls[where][name] / share:6g}  {name:44} requests {requests[where][name] / share:g}")
        print("  requests: " + ", ".join(f"{kind} {count / share:g}"
                                         for kind, count in kinds[where].most_common()))


if __name__ == "__main__":
    main()
