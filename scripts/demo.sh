#!/usr/bin/env bash
# The Pinwatch demo: the plugin, loaded by pinwatch-host, polls pe08-sim walking
# through input patterns on a free loopback port. Part way through the simulator is
# stopped, and about 20 s later the plugin reports the link down.
#
# Usage: scripts/demo.sh [--wine] [--seconds N] [--stop-after N]
#   --wine          run Pinwatch.dll in pinwatch-host.exe under Wine
#   --seconds N     length of the whole run in seconds (default 60)
#   --stop-after N  seconds after which the simulator is stopped (default 35)
#   -h, --help      this text
# Environment: JOBS, the number of parallel build jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/demo.sh [--wine] [--seconds N] [--stop-after N]"

wine=0 seconds=60 stop_after=35
while [ $# -gt 0 ]; do
  case "$1" in
    --wine) wine=1 ;;
    --seconds | --seconds=*)
      option_value "$@"
      require_number --seconds "$value" 1
      seconds=$((10#$value))
      shift "$shifted"
      ;;
    --stop-after | --stop-after=*)
      option_value "$@"
      require_number --stop-after "$value" 0
      stop_after=$((10#$value))
      shift "$shifted"
      ;;
    -h | --help) show_help ;;
    -*) usage_error "unknown option $1" ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
  shift
done
read_jobs

if [ $wine = 1 ]; then
  bash scripts/install-deps.sh --wine
else
  bash scripts/install-deps.sh --native
fi

echo "=== native-release: configure and build (JOBS=$jobs)"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$jobs" --target pe08-sim Pinwatch pinwatch-host
sim=build/native-release/bin/pe08-sim
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
if [ $wine = 1 ]; then
  echo "=== win32: configure and build (JOBS=$jobs)"
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$jobs" --target Pinwatch pinwatch-host
  cp build/win32/bin/Pinwatch.dll build/win32/bin/pinwatch-host.exe "$demo/"
  plugin=Pinwatch.dll
  # A Wine prefix of its own, made ready before the clock starts (the first start
  # takes a few seconds).
  export WINEPREFIX="$PWD/build/demo-wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  echo "Preparing Wine..."
  wineboot -i >/dev/null 2>&1
  wineserver -w
else
  cp build/native-release/bin/Pinwatch.so build/native-release/bin/pinwatch-host "$demo/"
  plugin=Pinwatch.so
fi

# The plugin polls every 10 s while the simulator moves on every 3 s, so each poll
# shows whatever pattern stands at that moment: mostly another one than the poll
# before, but the walk holds some values twice (the running light's 1 and 2 come
# back in the count), so two polls in a row can show the same one.
"$sim" --port 0 --port-file "$demo/sim.port" --walk --step-ms 3000 >/dev/null &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
for _ in $(seq 500); do [ -s "$demo/sim.port" ] && break; sleep 0.01; done
port=$(cat "$demo/sim.port")

# The plugin reads its settings from the file beside it: point it at the simulator.
printf '[Device]\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$port" > "$demo/Pinwatch.cfg"
echo "pe08-sim walks its inputs on 127.0.0.1:$port; it stops after ${stop_after}s, the run ends after ${seconds}s."

# The leading newline keeps the message off the lamp row that the host redraws.
( sleep "$stop_after"; printf "\n>>> stopping pe08-sim: the link goes down about 20 s after the last answered poll\n"; kill $sim_pid 2>/dev/null ) &
stopper=$!

cd "$demo"
status=0
if [ $wine = 1 ]; then
  wine pinwatch-host.exe "$plugin" --seconds "$seconds" || status=$?
else
  ./pinwatch-host "./$plugin" --seconds "$seconds" || status=$?
fi
kill $stopper 2>/dev/null || true
echo "Settings saved by the plugin ($demo/Pinwatch.cfg):"
cat Pinwatch.cfg
# pinwatch-host exits 3 when a poll brought no state: here that is the point of the
# demo, since the simulator was stopped, as long as it came after the stop.
if [ $status -eq 3 ] && [ "$stop_after" -lt "$seconds" ]; then
  echo "pinwatch-host exited 3: the polls after the simulator stopped got no answer, as shown above."
  status=0
fi
exit $status
