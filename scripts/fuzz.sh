#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS]   (default 30 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(reply_reader_fuzz ini_reader_fuzz)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "--- $target for ${seconds}s"
  build/fuzz/bin/$target -max_total_time="$seconds" -max_len=12000 -print_final_stats=1 \
    "$corpus" fuzz/seeds/${target%_fuzz} 2>&1 | tail -n 12
done
