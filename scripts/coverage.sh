#!/usr/bin/env bash
# Measures how much of src/ the native test suite runs: builds the native-coverage
# preset (gcc's --coverage with -fprofile-update=atomic, so the polling thread's
# counts are whole), runs the whole native suite in it (the tests that open sockets
# through their loopback-only namespace launchers, as always), and prints per file
# of src/ the lines and branches run. The Windows-only files (*_win.cpp) are not
# built natively and are not measured. There is no threshold: the table shows
# where a user-visible path is not tested.
#
# Usage: scripts/coverage.sh [--no-build] [-- CTEST_ARGS...]
#   --no-build  take the build tree as it is (tests and report only)
#   -- ARGS     passed on to ctest, e.g. -- -R device_tests
#   -h, --help  this text
# JOBS sets the parallelism of the build and the test run. gcovr (Debian's package)
# is installed on demand. The report is also written to
# build/native-coverage/coverage.txt; -j4 builds go through buildslot when it is
# on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/coverage.sh [--no-build] [-- CTEST_ARGS...]"

build=1
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_help ;;
    --no-build) build=0 ;;
    --)
      shift
      ctest_args=("$@")
      break
      ;;
    -*) usage_error "unknown option $1" ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
  shift
done
read_jobs

tree=build/native-coverage

# gcovr only serves this script: installed here, when missing, as install-deps.sh
# installs the rest.
if ! command -v gcovr >/dev/null 2>&1; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Installing: gcovr"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends gcovr
fi

if [ "$build" -eq 1 ]; then
  cmake --preset native-coverage >/dev/null
  slot=()
  if command -v buildslot >/dev/null 2>&1; then
    slot=(buildslot)
  fi
  "${slot[@]}" cmake --build --preset native-coverage -j"$jobs"
fi

# Counts of an earlier run would add up with this one's.
find "$tree" -name '*.gcda' -delete
status=0
ctest --preset native-coverage -j"$jobs" "${ctest_args[@]}" || status=$?

# One JSON summary with every branch, one without the edges that only an exception
# takes (the compiler adds them to every call that may throw).
summary() {
  gcovr --root . --filter 'src/' --exclude-directories "$tree/CMakeFiles" \
    --object-directory "$tree" "$@" --json-summary - "$tree"
}
summary >"$tree/coverage-all.json"
summary --exclude-throw-branches >"$tree/coverage-nothrow.json"
python3 - "$tree/coverage-all.json" "$tree/coverage-nothrow.json" <<'PY' | tee "$tree/coverage.txt"
import json, sys

# The files of src/ by their own paths; the build's layer folders reach the same
# headers through links, which gcovr reports under the links' names.
def load(path):
    return {f["filename"]: f for f in json.load(open(path))["files"]
            if f["filename"].startswith("src/")}

files = load(sys.argv[1])
nothrow = load(sys.argv[2])

def share(covered, total):
    return "    -" if total == 0 else f"{100.0 * covered / total:5.1f}"

def row(name, f, n):
    return (f"{name:40} {f['line_covered']:5}/{f['line_total']:<5} "
            f"{share(f['line_covered'], f['line_total'])} "
            f"{f['branch_covered']:5}/{f['branch_total']:<5} "
            f"{share(f['branch_covered'], f['branch_total'])} "
            f"{share(n['branch_covered'], n['branch_total']):>10}")

def total(table):
    keys = ("line_covered", "line_total", "branch_covered", "branch_total")
    return {k: sum(f[k] for f in table.values()) for k in keys}

print(f"{'file':40} {'lines':>11} {'%':>5} {'branches':>11} {'%':>5} {'no-throw %':>10}")
for name in sorted(files):
    print(row(name, files[name], nothrow.get(name, files[name])))
print(row("total", total(files), total(nothrow)))
PY
if [ "$status" -ne 0 ]; then
  echo "scripts/coverage.sh: some tests failed (ctest exit $status); the figures cover the run as it went" >&2
fi
exit "$status"
