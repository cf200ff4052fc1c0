#!/bin/bash
# The Windows benchmarks under Wine, run inside the namespace that
# cmake/netns-run.sh --resolver mute made: starts the simulators on free loopback ports and
# passes their ports to the program (PE08_SIM_PORT_<KIND>), ends the link-down one
# when the program asks for it with a file in PE08_SIM_STOP_DIR, and stops this
# prefix's wineserver before leaving. Wine creates a program's sockets inside
# wineserver, so the server is started here, in the same namespace (wine-run.sh).
#
# Usage: bench/wine-bench.sh BUILD_DIR [pinwatch_bench.exe options...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
sim=$build/native-bin/pe08-sim
program=$build/bin/pinwatch_bench.exe
for file in "$sim" "$program" "$build/wine-run.sh"; do
  [ -e "$file" ] || { echo "$0: $file is missing: build the win32 preset first" >&2; exit 1; }
done
export WINEPREFIX=$build/wineprefix

control=$(mktemp -d /tmp/pinwatch-wine-bench-XXXXXX)
children=()
cleanup() {
  for pid in "${children[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$control"
}
trap cleanup EXIT

# start_sim KIND [pe08-sim options...]: exports PE08_SIM_PORT_KIND.
start_sim() {
  local kind=$1
  shift
  "$sim" --port 0 --port-file "$control/port-$kind" --inputs 10100101 "$@" >/dev/null &
  children+=($!)
  for _ in $(seq 500); do
    [ -s "$control/port-$kind" ] && break
    sleep 0.01
  done
  [ -s "$control/port-$kind" ] || { echo "$0: pe08-sim ($kind) did not start" >&2; exit 1; }
  export "PE08_SIM_PORT_$kind=$(cat "$control/port-$kind")"
}
start_sim NORMAL
start_sim BLACKHOLE --fault blackhole
start_sim SILENT --fault silent
start_sim DRIP --fault drip --drip-ms 10
start_sim LINKDOWN
linkdown=${children[-1]}
# The program asks for the link-down simulator's end right after a good poll; the
# next poll is 10 s away, so looking ten times a second is soon enough.
(
  while [ ! -e "$control/stop-LINKDOWN" ]; do sleep 0.1; done
  kill "$linkdown"
) &
children+=($!)
export PE08_SIM_STOP_DIR=$control

"$build/wine-run.sh" "$program" "$@"
