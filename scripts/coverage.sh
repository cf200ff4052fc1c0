#!/usr/bin/env bash
# Measures how much of src/ the test suites run: builds the native-coverage preset
# (gcc's --coverage with -fprofile-update=atomic, so the polling thread's counts are
# whole), runs the whole native suite in it (the tests that open sockets through
# their loopback-only namespace launchers, as always), and prints per file of src/
# the lines and branches run. The Windows-only files (*_win.cpp) are not built
# natively: --wine also builds the win32-coverage preset (mingw's --coverage), runs
# the Windows suite under Wine, the whole run, wineserver included, inside one
# loopback-only network namespace, where the test programs and Pinwatch.dll write
# their counts into the build tree, reads them back with the cross gcov, and prints
# the Windows figures of every file beside the native ones. Pinwatch.dll writes its
# counts at its unload, before its own static destructors run: what those do (the
# unload's end of the polling thread, the module pin, the runtime's pool) reads as
# not run in the Windows figures. There is no threshold: the table shows where a
# user-visible path is not tested.
#
# Usage: scripts/coverage.sh [--no-build] [--wine] [-- CTEST_ARGS...]
#   --no-build  take the build trees as they are (tests and report only)
#   --wine      measure the Windows build under Wine as well
#   -- ARGS     passed on to each ctest run, e.g. -- -L device_tests (the tests of
#               one program: each test carries its program's name as a label)
#   -h, --help  this text
# JOBS sets the parallelism of the build and the test run. gcovr (Debian's package)
# is installed on demand. The reports are also written to
# build/native-coverage/coverage.txt and, with --wine, the table of both builds to
# build/win32-coverage/coverage.txt; -j4 builds go through buildslot when it is on
# PATH. The Wine run needs root for its namespace, as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/coverage.sh [--no-build] [--wine] [-- CTEST_ARGS...]"

build=1
wine=0
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) show_help ;;
    --no-build) build=0 ;;
    --wine) wine=1 ;;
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
wine_tree=build/win32-coverage
presets=(native-coverage)
if [ "$wine" -eq 1 ]; then
  presets+=(win32-coverage)
fi

# --no-build measures the trees a run without it made.
if [ "$build" -eq 0 ]; then
  for preset in "${presets[@]}"; do
    if [ ! -f "build/$preset/CMakeCache.txt" ]; then
      again="scripts/coverage.sh"
      [ "$wine" -eq 1 ] && again+=" --wine"
      echo "scripts/coverage.sh: no coverage build in build/$preset; run $again without --no-build once, which builds it" >&2
      exit 1
    fi
  done
fi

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

# The presets build without the compiler cache: a cached object's gcov notes would
# name the folder of the tree that compiled it first.
if [ "$build" -eq 1 ]; then
  slot=()
  if command -v buildslot >/dev/null 2>&1; then
    slot=(buildslot)
  fi
  for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    "${slot[@]}" cmake --build --preset "$preset" -j"$jobs"
  done
fi

# Counts of an earlier run would add up with this one's.
status=0
find "$tree" -name '*.gcda' -delete
ctest --preset native-coverage -j"$jobs" "${ctest_args[@]}" || status=$?

wine_status=0
if [ "$wine" -eq 1 ]; then
  find "$wine_tree" -name '*.gcda' -delete
  # The programs write their counts to the absolute paths of the objects; Z: is
  # Wine's drive of the Unix root, whatever the program's current drive. The size
  # limit of Pinwatch.dll is the release build's: a coverage build is not held to it.
  # The servers of every Wine test lane stop before and after (wine-run.sh).
  stop_servers="$PWD/$wine_tree/wine-run.sh"
  "$stop_servers" --stop-all
  unshare --net bash -c '
    ip link set lo up
    status=0
    GCOV_PREFIX=Z: ctest --preset win32-coverage -j"$1" -E "^dll_size_and_imports\$" "${@:3}" ||
      status=$?
    "$2" --stop-all
    exit $status' _ "$jobs" "$stop_servers" "${ctest_args[@]}" || wine_status=$?
fi

# One JSON summary with every branch, one without the edges that only an exception
# takes (the compiler adds them to every call that may throw).
summary() {
  local from=$1 gcov=$2
  shift 2
  gcovr --root . --filter 'src/' --exclude-directories "$from/CMakeFiles" \
    --gcov-executable "$gcov" --object-directory "$from" "$@" --json-summary - "$from"
}
summary "$tree" gcov >"$tree/coverage-all.json"
summary "$tree" gcov --exclude-throw-branches >"$tree/coverage-nothrow.json"
reports=("$tree/coverage-all.json" "$tree/coverage-nothrow.json")
if [ "$wine" -eq 1 ]; then
  summary "$wine_tree" i686-w64-mingw32-gcov >"$wine_tree/coverage-all.json"
  summary "$wine_tree" i686-w64-mingw32-gcov --exclude-throw-branches \
    >"$wine_tree/coverage-nothrow.json"
  reports+=("$wine_tree/coverage-all.json" "$wine_tree/coverage-nothrow.json")
  output="$wine_tree/coverage.txt"
else
  output="$tree/coverage.txt"
fi
python3 - "${reports[@]}" <<'PY' | tee "$output"
import json, sys

# The files of src/ by their own paths; the build's layer folders reach the same
# headers through links, which gcovr reports under the links' names.
def load(path):
    return {f["filename"]: f for f in json.load(open(path))["files"]
            if f["filename"].startswith("src/")}

builds = [(load(sys.argv[i]), load(sys.argv[i + 1])) for i in range(1, len(sys.argv), 2)]

def share(covered, total):
    return "    -" if total == 0 else f"{100.0 * covered / total:5.1f}"

def figures(f, n):
    if f is None:
        return f"{'-':>11} {'-':>5} {'-':>11} {'-':>5} {'-':>10}"
    return (f"{f['line_covered']:5}/{f['line_total']:<5} "
            f"{share(f['line_covered'], f['line_total'])} "
            f"{f['branch_covered']:5}/{f['branch_total']:<5} "
            f"{share(f['branch_covered'], f['branch_total'])} "
            f"{share(n['branch_covered'], n['branch_total']):>10}")

def total(table):
    keys = ("line_covered", "line_total", "branch_covered", "branch_total")
    return {k: sum(f[k] for f in table.values()) for k in keys}

columns = f"{'lines':>11} {'%':>5} {'branches':>11} {'%':>5} {'no-throw %':>10}"
if len(builds) > 1:
    width = len(columns)
    print(f"{'':40} {'native':^{width}}   {'Windows, under Wine':^{width}}")
print(f"{'file':40} " + "   ".join(columns for _ in builds))
names = sorted(set().union(*(files.keys() for files, _ in builds)))
for name in names:
    print(f"{name:40} " + "   ".join(
        figures(files.get(name), nothrow.get(name, files.get(name))) for files, nothrow in builds))
print(f"{'total':40} " + "   ".join(
    figures(total(files), total(nothrow)) for files, nothrow in builds))
PY
if [ "$status" -ne 0 ]; then
  echo "scripts/coverage.sh: some native tests failed (ctest exit $status); the figures cover the run as it went" >&2
fi
if [ "$wine_status" -ne 0 ]; then
  echo "scripts/coverage.sh: some Windows tests failed (ctest exit $wine_status); the figures cover the run as it went" >&2
fi
[ "$status" -ne 0 ] && exit "$status"
exit "$wine_status"
