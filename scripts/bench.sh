#!/usr/bin/env bash
# Builds the benchmark program of each build and runs it inside a loopback-only
# network namespace, natively (native-release preset: Pinwatch.so) and under Wine
# (win32 preset: Pinwatch.dll), then prints one table of the performance targets
# and the soak: each figure beside its floor measured in the same run, the ratios,
# the goal and the committed baseline (bench/baseline/). See bench/README.md.
#
# Usage: scripts/bench.sh [--native | --wine] [--check] [--save-baseline] [--benchmark_OPTION VALUE...]
#   --native          the native build (Pinwatch.so) only
#   --wine            the Windows build under Wine (Pinwatch.dll) only
#                     (neither: both, natively first)
#   --check           exit 1 when a figure misses its target or has regressed past
#                     the committed baseline (bench/baseline/)
#   --save-baseline   write this run's figures to bench/baseline/ as the new baseline
#   --benchmark_filter REGEX   only the matching benchmarks, in both builds
#   --benchmark_OPTION VALUE   other Google Benchmark options (native build only)
#   -h, --help        this text
# Option values go after a space or an '='.
# Environment: JOBS (build jobs, default: one per processor), PINWATCH_IDLE_SECONDS
# (idle-cost window, default 12), PINWATCH_BENCH_POLLS (polls timed, 2..64, default 5),
# PINWATCH_SOAK_POLLS (the soak's polls, from 2000; default 100000 natively, 10000
# under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/bench.sh [--native | --wine] [--check] [--save-baseline] [--benchmark_OPTION VALUE...]"

build=
check=0
save=0
filter=()
native_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_help ;;
    --native | --wine)
      [ -z "$build" ] || [ "$build" = "$1" ] || usage_error "one of --native or --wine, not '$build $1'"
      build=$1
      ;;
    --check) check=1 ;;
    --save-baseline) save=1 ;;
    --benchmark_out | --benchmark_out=* | --benchmark_out_format | --benchmark_out_format=* | \
      --benchmark_format | --benchmark_format=*)
      usage_error "${1%%=*}: the script chooses the output itself"
      ;;
    --benchmark_?*)
      option_value "$@"
      name=${1%%=*}
      [ -n "$value" ] || usage_error "$name needs a value"
      native_options+=("$name=$value")
      [ "$name" = --benchmark_filter ] && filter=("$name=$value")
      shift "$shifted"
      ;;
    -*) usage_error "unknown option $1" ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
  shift
done
read_jobs
native=1 wine=1
[ "$build" = --native ] && wine=0
[ "$build" = --wine ] && native=0

if [ -n "${PINWATCH_IDLE_SECONDS:-}" ] && ! [[ $PINWATCH_IDLE_SECONDS =~ ^[0-9]*\.?[0-9]+$ ]]; then
  usage_error "PINWATCH_IDLE_SECONDS wants a number of seconds, not '$PINWATCH_IDLE_SECONDS'"
fi
if [ -n "${PINWATCH_BENCH_POLLS:-}" ]; then
  require_number PINWATCH_BENCH_POLLS "$PINWATCH_BENCH_POLLS" 2
  [ "$((10#$PINWATCH_BENCH_POLLS))" -le 64 ] ||
    usage_error "PINWATCH_BENCH_POLLS wants a whole number from 2 to 64, not '$PINWATCH_BENCH_POLLS'"
fi

if [ -n "${PINWATCH_SOAK_POLLS:-}" ]; then
  require_number PINWATCH_SOAK_POLLS "$PINWATCH_SOAK_POLLS" 2000
fi

if [ "$wine" -eq 1 ]; then
  bash scripts/install-deps.sh --wine
else
  bash scripts/install-deps.sh --native
fi
if ! command -v python3 >/dev/null; then
  echo "scripts/bench.sh: python3 prints the table of targets: apt-get install python3" >&2
  exit 1
fi

export PINWATCH_WERROR=${PINWATCH_WERROR:-ON}
results=build/bench-results
mkdir -p "$results"
rm -f "$results"/*.json
failed=()
report=()

if [ "$native" -eq 1 ]; then
  echo "=== native-release: configure and build"
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release -j "$jobs" --target pinwatch_bench
  echo "=== native: benchmarks (Pinwatch.so)"
  # Debian builds its Google Benchmark library without NDEBUG, and the library says so.
  echo "(\"***WARNING*** Library was built as DEBUG\" below is about Debian's benchmark"
  echo " library, not Pinwatch: Pinwatch.so here is the optimised native-release build,"
  echo " and every target is a ratio against a floor timed by the same library in this run.)"
  if ! sh cmake/netns-run.sh --resolver mute --or-fail build/native-release/bin/pinwatch_bench \
    --benchmark_out="$PWD/$results/native.json" --benchmark_out_format=json \
    ${native_options[@]+"${native_options[@]}"}; then
    failed+=(native)
  fi
  report+=("native=$results/native.json")
fi

if [ "$wine" -eq 1 ]; then
  echo "=== win32: configure and build"
  cmake --preset win32 -DPINWATCH_BUILD_BENCH=ON >/dev/null
  cmake --build --preset win32 -j "$jobs" --target pinwatch_bench
  echo "=== wine: benchmarks (Pinwatch.dll)"
  # A wineserver of this prefix left in another namespace would let the sockets out.
  WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
  if ! sh cmake/netns-run.sh --resolver mute --or-fail bash bench/wine-bench.sh build/win32 \
    --benchmark_out="$PWD/$results/wine.json" ${filter[@]+"${filter[@]}"}; then
    failed+=(wine)
  fi
  report+=("wine=$results/wine.json")
fi

echo "=== targets"
options=()
[ "$check" -eq 1 ] && options+=(--check)
[ "$save" -eq 1 ] && options+=(--save-baseline)
[ "$wine" -eq 1 ] && options+=(--dll build/win32/bin/Pinwatch.dll)
status=0
python3 bench/report.py ${options[@]+"${options[@]}"} "${report[@]}" || status=$?

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: the benchmark programs of: ${failed[*]}" >&2
  exit 1
fi
exit $status
