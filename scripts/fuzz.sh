#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset) and runs them side by
# side, each for a bounded time on its seeds and the corpus it has grown so far.
#
# Usage: scripts/fuzz.sh [SECONDS]
#   SECONDS     how long each target runs (default 30)
#   -h, --help  this text
# Environment: JOBS, the number of parallel build jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/fuzz.sh [SECONDS]"

seconds=30 have_seconds=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_help ;;
    -*) usage_error "unknown option $1" ;;
    *)
      [ $have_seconds = 0 ] || usage_error "unexpected argument '$1'"
      require_number SECONDS "$1" 1
      seconds=$((10#$1)) have_seconds=1
      ;;
  esac
  shift
done
read_jobs

targets=(reply_reader_fuzz ini_reader_fuzz)
echo "=== fuzz: configure and build (JOBS=$jobs)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
# The targets run side by side, each with its output in a log of its own, shown
# when all have ended.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "--- $target for ${seconds}s"
  build/fuzz/bin/$target -max_total_time="$seconds" -max_len=12000 -print_final_stats=1 \
    "$corpus" fuzz/seeds/${target%_fuzz} >"build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  status=0
  wait "${pids[i]}" || status=$?
  echo "--- ${targets[i]}: exit status $status (build/fuzz/${targets[i]}.log)"
  if [ $status -eq 0 ]; then
    tail -n 12 "build/fuzz/${targets[i]}.log"
  else
    tail -n 60 "build/fuzz/${targets[i]}.log"
    failed=1
  fi
done
exit $failed
