#!/usr/bin/env bash
# Builds and runs every test layer of Pinwatch: the native debug build (unit,
# integration, faults, tools, install and package), ASan+UBSan, TSan, the 32-bit
# Windows build under Wine, and a short run of each fuzz target. Installs the
# Debian packages it needs first. Tests that open sockets run in loopback-only
# network namespaces (see cmake/).
#
# Usage: scripts/test.sh
#   -h, --help  this text
# Environment: JOBS, the number of parallel build and test jobs (default: one per
# processor); PINWATCH_WERROR=OFF lets warnings pass (default ON).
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
bash scripts/install-deps.sh --all

export PINWATCH_WERROR=${PINWATCH_WERROR:-ON}
summary=()

run_preset() {
  local preset=$1
  echo "=== ${preset}: configure and build (JOBS=$jobs)"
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
echo "=== win32: configure and build (JOBS=$jobs)"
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
