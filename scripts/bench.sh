#!/usr/bin/env bash
# Builds the benchmarks (native-release preset) and runs each program inside a
# loopback-only network namespace of its own, printing the results. Exits non-zero
# when a benchmark program fails or cannot be run in such a namespace.
#
# Usage: scripts/bench.sh [Google Benchmark options...]
#   e.g. scripts/bench.sh --benchmark_filter=Stop
#   PINWATCH_IDLE_SECONDS=60 scripts/bench.sh   the full idle-cost window (default 10 s)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --native

export PINWATCH_WERROR=${PINWATCH_WERROR:-ON}
programs=(pinwatch_poll_bench pinwatch_stop_bench pinwatch_idle_bench)
echo "=== native-release: configure and build"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc)" --target pe08-sim "${programs[@]}"

failed=()
for program in "${programs[@]}"; do
  echo "=== $program"
  status=0
  sh cmake/netns-run.sh "build/native-release/bin/$program" --benchmark_format=console "$@" \
    || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$program (exit $status)")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "=== all benchmark programs ran"
