#!/usr/bin/env bash
# Builds and runs every test layer of Pinwatch: the native debug build (unit,
# integration, faults, tools, install and package), ASan+UBSan, TSan, the 32-bit
# Windows build under Wine, and a short run of each fuzz target side by side.
# Installs the Debian packages it needs first. Tests that open sockets run in
# loopback-only network namespaces (cmake/netns-run.sh).
#
# The presets build one after another (one build at a time: memory), the Windows
# build second, as its tests take longest; each preset's tests start as soon as it
# is built and run while the next ones build, two presets' tests at most at once.
# Most tests wait on simulators, poll periods and bounds, so more of them run at
# once than there are processors; the Wine tests run in lanes, each with a
# wineserver of its own (cmake/wine-run.sh.in). The builds run at a lower priority,
# so that the tests' waits stay as they are on an idle machine. A build's output
# goes to build/logs/PRESET.log, a test run's to build/logs/PRESET-tests.log; a
# failure shows it.
#
# Usage: scripts/test.sh
#   -h, --help  this text
# Environment: JOBS, the number of parallel build and test jobs (default: one build
# job and four test jobs per processor, at most 16; as many Wine tests as there are
# Wine lanes, 4); PINWATCH_WERROR=OFF lets warnings pass (default ON).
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
  test_jobs=$((jobs * 4 < 16 ? jobs * 4 : 16))
  wine_jobs=4  # the lanes (PINWATCH_WINE_LANES)
fi
bash scripts/install-deps.sh --all

export PINWATCH_WERROR=${PINWATCH_WERROR:-ON}
mkdir -p build/logs
summary=()
declare -A built_in=() test_pid=()

# Every build and test run has a process group of its own, so that a failure or
# Ctrl-C ends all of it.
stop_all() {
  local pid
  for pid in "${test_pid[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  [ ! -x build/win32/wine-run.sh ] || build/win32/wine-run.sh --stop-all
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build() {
  local preset=$1 started=$SECONDS status=0
  echo "=== ${preset}: configure and build (JOBS=$build_jobs, log in build/logs/${preset}.log)"
  setsid nice -n 15 sh -c 'cmake --preset "$1" && cmake --build --preset "$1" -j "$2"' sh \
    "$preset" "$build_jobs" >"build/logs/${preset}.log" 2>&1 </dev/null || status=$?
  if [ $status -ne 0 ]; then
    echo "=== ${preset}: build failed (status $status):"
    cat "build/logs/${preset}.log"
    exit 1
  fi
  built_in[$preset]=$((SECONDS - started))
  echo "=== ${preset}: built in ${built_in[$preset]} s"
}

# The tests of one preset, in the foreground of a process of their own.
tests_of() {
  case "$1" in
    native-tsan)
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset "$1" -j "$test_jobs"
      ;;
    win32)
      # The Wine run, wineserver included, sits inside one loopback-only namespace:
      # Wine creates a program's sockets in wineserver, so a server outside it would
      # let them escape.
      build/win32/wine-run.sh --stop-all
      unshare --net sh -c '
        ip link set lo up || exit 1
        status=0
        ctest --preset win32 -j "$1" || status=$?
        build/win32/wine-run.sh --stop-all
        exit $status' sh "$wine_jobs"
      ;;
    fuzz) bash scripts/fuzz.sh 30 ;;
    *) ctest --preset "$1" -j "$test_jobs" ;;
  esac
}

export -f tests_of
export test_jobs wine_jobs

start_tests() {
  local preset=$1
  echo "=== ${preset}: tests started (log in build/logs/${preset}-tests.log)"
  rm -f "build/logs/${preset}-tests.status"
  setsid bash -c 'started=$(date +%s) status=0
    tests_of "$1" || status=$?
    echo "$status $(($(date +%s) - started))" >"build/logs/$1-tests.status"' \
    bash "$preset" >"build/logs/${preset}-tests.log" 2>&1 </dev/null &
  test_pid[$preset]=$!
}

# Waits for one test run to end when `$1` or more run; a failed one ends everything.
wait_for_tests() {
  local limit=$1 preset status seconds
  while [ ${#test_pid[@]} -ge "$limit" ] && [ ${#test_pid[@]} -gt 0 ]; do
    wait -n "${test_pid[@]}" 2>/dev/null || true
    for preset in "${!test_pid[@]}"; do
      if [ ! -f "build/logs/${preset}-tests.status" ]; then
        # Ended without a status (a signal): a failure too.
        kill -0 "${test_pid[$preset]}" 2>/dev/null && continue
        echo "999 0" >"build/logs/${preset}-tests.status"
      fi
      wait "${test_pid[$preset]}" 2>/dev/null || true
      unset "test_pid[$preset]"
      read -r status seconds <"build/logs/${preset}-tests.status"
      if [ "$status" -ne 0 ]; then
        echo "=== ${preset}: tests failed (status $status):"
        cat "build/logs/${preset}-tests.log"
        exit 1
      fi
      echo "=== ${preset}: tests passed in ${seconds} s"
      summary+=("${preset}: passed (built in ${built_in[$preset]} s, tests in ${seconds} s)")
    done
  done
}

for preset in native win32 native-asan native-tsan fuzz; do
  build "$preset"
  wait_for_tests 2
  start_tests "$preset"
done
wait_for_tests 1

printf '%s\n' "${summary[@]}" "all in ${SECONDS} s"
