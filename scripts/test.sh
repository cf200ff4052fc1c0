#!/usr/bin/env bash
# Builds and runs every test layer of Pinwatch: the native debug build (unit,
# integration, faults, tools, install and package), ASan+UBSan, TSan, the 32-bit
# Windows build under Wine, and a short run of each fuzz target. Installs the
# Debian packages it needs first. Tests that open sockets run in loopback-only
# network namespaces (see cmake/).
#
# The presets build one after another, each while the tests of the one before it
# run (one build at a time: memory); most tests wait on simulators, poll periods
# and bounds, so more of them run at once than there are processors. A build's
# output goes to build/logs/PRESET.log, shown when the build fails.
#
# Usage: scripts/test.sh
#   -h, --help  this text
# Environment: JOBS, the number of parallel build and test jobs (default: one build
# job and four test jobs per processor, at most 16; the Wine tests one at a time);
# PINWATCH_WERROR=OFF lets warnings pass (default ON).
# One test: ctest --preset native -R NAME (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/test.sh"

while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_help ;;
    -*) usage_error "unknown option $1" ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
done
read_jobs
build_jobs=$jobs test_jobs=$jobs wine_jobs=$jobs
if [ -z "${JOBS:-}" ]; then
  # The Wine tests hold one lock (cmake/PinwatchTests.cmake): side by side, now and
  # then one did not end. The few others of that preset run beside them.
  test_jobs=$((jobs * 4 < 16 ? jobs * 4 : 16))
  wine_jobs=$((jobs < 4 ? jobs : 4))
fi
bash scripts/install-deps.sh --all

export PINWATCH_WERROR=${PINWATCH_WERROR:-ON}
summary=()
mkdir -p build/logs

# One build runs in the background while tests run in the foreground, at a lower
# priority, so that the tests' waits stay as they are on an idle machine; it has a
# process group of its own, so that a failure or Ctrl-C ends all of it.
build_pid='' build_preset='' built_in=0
stop_build() {
  if [ -n "$build_pid" ]; then
    kill -- "-$build_pid" 2>/dev/null || true
    wait "$build_pid" 2>/dev/null || true
    build_pid=''
  fi
}
trap stop_build EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_build() {
  build_preset=$1
  echo "=== ${build_preset}: configure and build (JOBS=$build_jobs, log in build/logs/${build_preset}.log)"
  rm -f "build/logs/${build_preset}.seconds"
  setsid nice -n 15 sh -c 'started=$(date +%s)
    cmake --preset "$1" && cmake --build --preset "$1" -j "$2" || exit
    echo $(($(date +%s) - started)) >"build/logs/$1.seconds"' sh \
    "$build_preset" "$build_jobs" >"build/logs/${build_preset}.log" 2>&1 </dev/null &
  build_pid=$!
}

finish_build() {
  local status=0
  wait "$build_pid" || status=$?
  build_pid=''
  if [ $status -ne 0 ]; then
    echo "=== ${build_preset}: build failed (status $status):"
    cat "build/logs/${build_preset}.log"
    exit 1
  fi
  built_in=$(cat "build/logs/${build_preset}.seconds")
  echo "=== ${build_preset}: built in ${built_in} s"
}

run_tests() {
  local preset=$1 started=$SECONDS
  local jobs_now=$test_jobs
  [ "$preset" != win32 ] || jobs_now=$wine_jobs
  echo "=== ${preset}: test ($jobs_now at once)"
  case "$preset" in
    native-tsan)
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset "$preset" -j "$test_jobs"
      ;;
    win32)
      # The Wine run, wineserver included, sits inside one loopback-only namespace:
      # Wine creates a program's sockets in wineserver, so a server outside it would
      # let them escape.
      WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
      unshare --net bash -c '
        set -e
        ip link set lo up
        status=0
        ctest --preset win32 -j "$1" || status=$?
        WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
        exit $status' bash "$wine_jobs"
      ;;
    *) ctest --preset "$preset" -j "$test_jobs" ;;
  esac
  echo "=== ${preset}: tests passed in $((SECONDS - started)) s"
  summary+=("${preset}: passed (built in ${built_in} s, tests in $((SECONDS - started)) s)")
}

presets=(native native-asan native-tsan win32)
start_build native
finish_build
for i in "${!presets[@]}"; do
  start_build "${presets[i + 1]:-fuzz}"
  run_tests "${presets[i]}"
  finish_build
done

echo "=== fuzz: short runs"
fuzz_started=$SECONDS
bash scripts/fuzz.sh 30
summary+=("fuzz: passed ($((SECONDS - fuzz_started)) s)")

printf '%s\n' "${summary[@]}" "all in ${SECONDS} s"
