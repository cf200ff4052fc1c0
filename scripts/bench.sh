#!/usr/bin/env bash
# Builds the benchmarks and runs them inside loopback-only network namespaces,
# natively (native-release preset: Pinwatch.so) and under Wine (win32 preset:
# Pinwatch.dll), then prints one table of the performance targets: each figure
# beside its floor measured in the same run, their ratio, the goal and the
# committed baseline (bench/baseline/). See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
Usage: scripts/bench.sh [--native | --wine] [--check] [--save-baseline] [--benchmark_OPTION=VALUE...]
  --native          the native build (Pinwatch.so)
  --wine            the Windows build under Wine (Pinwatch.dll)
                    (neither: both, natively first)
  --check           exit 1 when a figure misses its target or has regressed past
                    the committed baseline (bench/baseline/)
  --save-baseline   write this run's figures to bench/baseline/ as the new baseline
  --benchmark_filter=REGEX   only the matching benchmarks, in both builds
  --benchmark_*=VALUE        other Google Benchmark options (native build only)
  -h, --help        this text
Environment: JOBS (build jobs, default: the number of CPUs), PINWATCH_IDLE_SECONDS
(idle-cost window, default 10), PINWATCH_BENCH_POLLS (polls timed, 2..64, default 5).
TEXT
}

usage_error() {
  echo "scripts/bench.sh: $1" >&2
  echo "Usage: scripts/bench.sh [--native | --wine] [--check] [--save-baseline] [--benchmark_OPTION=VALUE...] (--help for more)" >&2
  exit 2
}

native=0
wine=0
check=0
save=0
filter=()
native_options=()
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --native) native=1 ;;
    --wine) wine=1 ;;
    --check) check=1 ;;
    --save-baseline) save=1 ;;
    --benchmark_out=* | --benchmark_out_format=* | --benchmark_format=*)
      usage_error "$arg: the script chooses the output itself" ;;
    --benchmark_filter=?*) filter=("$arg"); native_options+=("$arg") ;;
    --benchmark_?*=?*) native_options+=("$arg") ;;
    *) usage_error "unknown option: $arg" ;;
  esac
done

if [ "$native" -eq 0 ] && [ "$wine" -eq 0 ]; then
  native=1
  wine=1
fi

positive_integer() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }
jobs=${JOBS:-$(nproc)}
positive_integer "$jobs" || usage_error "JOBS must be a positive whole number, not '$jobs'"
if [ -n "${PINWATCH_IDLE_SECONDS:-}" ] && ! [[ $PINWATCH_IDLE_SECONDS =~ ^[0-9]*\.?[0-9]+$ ]]; then
  usage_error "PINWATCH_IDLE_SECONDS must be a number of seconds, not '$PINWATCH_IDLE_SECONDS'"
fi
if [ -n "${PINWATCH_BENCH_POLLS:-}" ] &&
  ! { positive_integer "$PINWATCH_BENCH_POLLS" && [ "$PINWATCH_BENCH_POLLS" -ge 2 ] &&
    [ "$PINWATCH_BENCH_POLLS" -le 64 ]; }; then
  usage_error "PINWATCH_BENCH_POLLS must be a whole number from 2 to 64, not '$PINWATCH_BENCH_POLLS'"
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
  if ! bash bench/loopback-env.sh build/native-release/bin/pinwatch_bench \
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
  if ! bash bench/loopback-env.sh bash bench/wine-bench.sh build/win32 \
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
