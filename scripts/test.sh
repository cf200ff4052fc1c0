#!/usr/bin/env bash
# Builds and runs every test layer of Pinwatch: the native debug build (unit,
# integration, faults, tools, install and package), ASan+UBSan, TSan, the 32-bit
# Windows build under Wine, and a short run of each fuzz target side by side.
# Installs the Debian packages it needs first. Tests that open sockets run in
# loopback-only network namespaces (cmake/netns-run.sh).
#
# The presets build one after another (one build at a time: memory); each preset's
# tests start as soon as it is built and run while the next ones build, two
# presets' tests at most at once. Each native build's programs whose cases mostly
# wait are built and started first, the Windows build's tests soon after (see the
# order below).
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

# The test programs of each native build whose cases mostly wait on the module's
# bounds and poll periods (twenty unloads that each sit out 5 s, the faults, the
# module's sessions): built and started first, so that they run while the rest of
# their build compiles. Each case carries its program's name as a label.
waiting_programs=(pinned_unload_tests faults_tests integration_tests)
waiting_labels="^($(IFS='|'; echo "${waiting_programs[*]}"))\$"

# A line of the run's progress, after the seconds since it began.
say() { printf '=== %4d s  %s\n' "$SECONDS" "$*"; }

# Builds preset $1, all of it or only the targets after it.
build() {
  local preset=$1 started=$SECONDS status=0 targets=()
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  say "${preset}: configure and build${1:+ $*} (JOBS=$build_jobs, log in build/logs/${preset}.log)"
  setsid nice -n 15 sh -c 'preset=$1 jobs=$2
    shift 2
    cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "$@"' \
    sh "$preset" "$build_jobs" "${targets[@]}" >>"build/logs/${preset}.log" 2>&1 </dev/null ||
    status=$?
  if [ $status -ne 0 ]; then
    say "${preset}: build failed (status $status):"
    cat "build/logs/${preset}.log"
    exit 1
  fi
  built_in[$preset]=$((${built_in[$preset]:-0} + SECONDS - started))
  say "${preset}: built${1:+ $*} in $((SECONDS - started)) s"
}

# The tests of one run, in the foreground of a process of their own: a preset's
# tests, or with "-waiting" after its name those of the waiting programs alone (the
# preset's own run then leaves them out).
tests_of() {
  local run=$1 preset=${1%-waiting} select=()
  case "$run" in
    *-waiting) select=(-L "$waiting_labels") ;;
    native*) select=(-LE "$waiting_labels") ;;
  esac
  case "$preset" in
    native-tsan)
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --preset "$preset" -j "$test_jobs" "${select[@]}"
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
    *) ctest --preset "$preset" -j "$test_jobs" "${select[@]}" ;;
  esac
}

export -f tests_of
export test_jobs wine_jobs waiting_labels

start_tests() {
  local run=$1
  say "${run}: tests started (log in build/logs/${run}-tests.log)"
  rm -f "build/logs/${run}-tests.status"
  setsid bash -c 'started=$(date +%s) status=0
    tests_of "$1" || status=$?
    echo "$status $(($(date +%s) - started))" >"build/logs/$1-tests.status"' \
    bash "$run" >"build/logs/${run}-tests.log" 2>&1 </dev/null &
  test_pid[$run]=$!
}

# The runs that count against the limit: the waiting programs' runs take little of
# the processors, so they do not.
counted_runs() {
  local run count=0
  for run in "${!test_pid[@]}"; do
    [[ $run == *-waiting ]] || count=$((count + 1))
  done
  echo $count
}

# Collects the runs that have ended; a failed one ends everything.
collect_ended_runs() {
  local run status seconds
  for run in "${!test_pid[@]}"; do
    if [ ! -f "build/logs/${run}-tests.status" ]; then
      # Ended without a status (a signal): a failure too.
      kill -0 "${test_pid[$run]}" 2>/dev/null && continue
      echo "999 0" >"build/logs/${run}-tests.status"
    fi
    wait "${test_pid[$run]}" 2>/dev/null || true
    unset "test_pid[$run]"
    read -r status seconds <"build/logs/${run}-tests.status"
    if [ "$status" -ne 0 ]; then
      say "${run}: tests failed (status $status):"
      cat "build/logs/${run}-tests.log"
      exit 1
    fi
    say "${run}: tests passed in ${seconds} s"
    summary+=("${run}: passed (tests in ${seconds} s)")
  done
}

# Waits until fewer than $1 counted runs are left (0: until every run has ended).
wait_for_tests() {
  local limit=$1
  collect_ended_runs
  while [ ${#test_pid[@]} -gt 0 ]; do
    if [ "$limit" -gt 0 ] && [ "$(counted_runs)" -lt "$limit" ]; then
      return
    fi
    wait -n "${test_pid[@]}" 2>/dev/null || true
    collect_ended_runs
  done
}

# The builds in order: each native build's waiting programs early, so that their
# runs (the longest, about 100 s) end before the last build does; the Windows
# build third, as its tests take longest of the rest; the short fuzz run last.
steps=(native:waiting native win32 native-tsan:waiting native-asan:waiting native-asan native-tsan
  fuzz)
rm -f build/logs/*
for step in "${steps[@]}"; do
  preset=${step%:waiting}
  if [ "$step" != "$preset" ]; then
    build "$preset" "${waiting_programs[@]}"
    start_tests "${preset}-waiting"
  else
    build "$preset"
    wait_for_tests 2
    start_tests "$preset"
  fi
done
wait_for_tests 0

for preset in "${!built_in[@]}"; do
  summary+=("${preset}: built in ${built_in[$preset]} s")
done
printf '%s\n' "${summary[@]}" "all in ${SECONDS} s"
