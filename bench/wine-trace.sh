#!/bin/bash
# Counts the system calls of Pinwatch.dll under Wine, and the wineserver requests
# each one makes, in one Connect, one idle pass and one Disconnect: runs
# pinwatch_trace_driver.exe with Wine's relay trace (every call between modules)
# and wineserver's request trace written into one file, in the order they
# happened, then prints the counts (bench/trace_counts.py). Counts do not depend on
# the machine's load, as timings do. Its own prefix (BUILD_DIR/trace-prefix) holds
# the relay settings; the test prefix is left alone.
#
# Run inside a loopback-only namespace, as everything with sockets:
#   sh cmake/netns-run.sh --resolver mute --or-fail bash bench/wine-trace.sh build/win32 [TRACE_FILE]
set -euo pipefail
build=$(cd "$1" && pwd)
trace=${2:-$build/wine-trace.log}
here=$(cd "$(dirname "$0")" && pwd)
sim=$build/native-bin/pe08-sim
driver=$build/bin/pinwatch_trace_driver.exe
for file in "$sim" "$driver" "$build/bin/Pinwatch.dll"; do
  [ -e "$file" ] || { echo "$0: $file is missing: build pinwatch_trace_driver first" >&2; exit 1; }
done
if [ "$(ip -o link show | awk -F': ' '{print $2}')" != lo ]; then
  echo "$0: run me inside a loopback-only namespace (cmake/netns-run.sh --resolver mute)" >&2
  exit 1
fi
export WINEPREFIX=$build/trace-prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

control=$(mktemp -d /tmp/pinwatch-wine-trace-XXXXXX)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$control"
}
trap cleanup EXIT

"$sim" --port 0 --port-file "$control/port" --inputs 10100101 >/dev/null &
sim_pid=$!
for _ in $(seq 500); do
  [ -s "$control/port" ] && break
  sleep 0.01
done
[ -s "$control/port" ] || { echo "$0: pe08-sim did not start" >&2; exit 1; }
export PE08_SIM_PORT_NORMAL=$(cat "$control/port")

wineserver -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/.pinwatch-trace-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  # Relay every call, SetLastError included: the driver marks its phases with it.
  wine reg add 'HKCU\Software\Wine\Debug' /v RelayExclude /t REG_SZ /d none /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.pinwatch-trace-ready"
fi
: >"$trace"
# The server appends its requests to the file the program appends its calls to.
wineserver -f -d1 -p 2>>"$trace" &
sleep 0.5
wine cmd /c exit </dev/null >/dev/null 2>&1  # Wine's own processes, before the trace
: >"$trace"
WINEDEBUG=+relay,+tid,+timestamp wine "$driver" </dev/null >/dev/null 2>>"$trace"
wineserver -k
python3 "$here/trace_counts.py" "$trace"
