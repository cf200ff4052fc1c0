#!/usr/bin/env bash
# Builds and runs every test layer of Pinwatch:
#   native debug build (unit, integration, faults), ASan+UBSan, TSan, the 32-bit
#   Windows build under Wine, and a short run of each fuzz target.
# Tests that open sockets run in loopback-only network namespaces (see cmake/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --all

export PINWATCH_WERROR=${PINWATCH_WERROR:-ON}
jobs=$(nproc)
summary=()

run_preset() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j "$jobs"
  summary+=("${preset}: passed")
}

run_preset native
run_preset native-asan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_preset native-tsan

# The Wine run, wineserver included, sits inside one loopback-only namespace:
# Wine creates a program's sockets in wineserver, so a server outside it would
# let them escape.
echo "=== win32: configure and build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
echo "=== win32: test under Wine"
WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
unshare --net bash -c '
  set -e
  ip link set lo up
  status=0
  ctest --preset win32 || status=$?
  WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -k 2>/dev/null || true
  exit $status'
summary+=("win32: passed")

echo "=== fuzz: short runs"
bash scripts/fuzz.sh 30
summary+=("fuzz: passed")

printf '%s\n' "${summary[@]}"
