#!/bin/sh
# Runs clang-tidy with the committed .clang-tidy over every source file of src/ in
# a build's compile database, several files at once, and fails on any finding.
# Headers count as well: .clang-tidy's HeaderFilterRegex names them by the layer
# include roots (build/<preset>/layer-roots/...) they are reached through, and
# the report names them by their place in src/. Prints one line per finding,
# FILE:LINE:COL: warning: TEXT [check], and the time the run took.
# A database of the mingw-w64 cross build is read as that compiler sees it: clang
# is told its target, its sysroot and its libstdc++ headers, which the compiler
# itself names, so the Windows files are checked with the Windows headers.
# Usage: check-tidy.sh BUILD_DIR [SOURCE_ROOT]   (default: the repository root)
# Environment: PINWATCH_TIDY_JOBS, files checked at once (default: one per processor).
build=${1:?usage: check-tidy.sh BUILD_DIR [SOURCE_ROOT]}
root=$(cd "${2:-$(dirname "$0")/..}" && pwd) || exit 2
build=$(cd "$build" && pwd) || exit 2
jobs=${PINWATCH_TIDY_JOBS:-$(nproc)}

tidy=$(command -v clang-tidy) || {
  echo "check-tidy.sh: clang-tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
}
[ -f "$build/compile_commands.json" ] || {
  echo "check-tidy.sh: no compile_commands.json in $build" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The database as clang sees it: without the GNU-only flags that clang refuses,
# and without -Werror, so that only the committed checks decide (and a file that
# does not compile).
sed -e 's/ -fno-gnu-unique//g' -e 's/ -fno-keep-inline-dllexport//g' -e 's/ -Werror//g' \
  "$build/compile_commands.json" >"$work/compile_commands.json"
grep -o '"file": "[^"]*"' "$work/compile_commands.json" | sed 's/^"file": "//; s/"$//' |
  grep "^$root/src/" | sort -u >"$work/files"
count=$(grep -c . "$work/files")
[ "$count" -gt 0 ] || {
  echo "check-tidy.sh: the compile database names no file under $root/src" >&2
  exit 1
}

# The compiler of the first file of src/ decides the target of the whole database.
first=$(head -n 1 "$work/files")
compiler=$(grep -F -e "-c $first\"" "$work/compile_commands.json" | head -n 1 |
  sed 's/.*"command": "\([^ ]*\) .*/\1/')
: >"$work/target-args"
machine=$("$compiler" -dumpmachine 2>/dev/null) || machine=
case "$machine" in
  *-mingw32*)
    # The compiler's own search list: libstdc++ first, then the sysroot's include
    # folder. Its intrinsics folders are left out, clang brings its own.
    "$compiler" -x c++ -E -v - </dev/null 2>&1 |
      sed -n '/^#include <...> search starts here:/,/^End of search list/p' |
      sed -n 's/^ //p' >"$work/search"
    sysroot_include=$(grep "/$machine/include\$" "$work/search" | head -n 1)
    [ -n "$sysroot_include" ] || {
      echo "check-tidy.sh: $compiler names no $machine/include folder" >&2
      exit 1
    }
    {
      echo "--extra-arg=--target=$machine"
      echo "--extra-arg=--sysroot=$(cd "$sysroot_include/.." && pwd)"
      grep '/include/c++' "$work/search" | sed 's/^/--extra-arg=-isystem/'
    } >"$work/target-args"
    ;;
esac

start=$(date +%s.%N)
mkdir "$work/out"
# One log per file, so the findings of files checked at once do not interleave.
# --warnings-as-errors makes clang-tidy's exit status tell a finding.
tr '\n' '\0' <"$work/files" | xargs -0 -P "$jobs" -n 1 sh -c '
  log="$1/out/$(printf %s "$2" | tr / _).log"
  # The target arguments hold no blank: one per line, split on lines only.
  IFS="
"
  "$0" -p "$1" --quiet --warnings-as-errors="*" $(cat "$1/target-args") "$2" >"$log" 2>&1 ||
    touch "$log.failed"
' "$tidy" "$work"
end=$(date +%s.%N)
seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')

# A header's finding is reported from every file that includes it: once is enough.
# Paths become relative to the tree, a layer root's link its place in src/.
cat "$work"/out/*.log |
  grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  sed -e "s#^$build/layer-roots/[^/]*/#src/#" -e "s#^[^:]*/layer-roots/[^/]*/#src/#" \
    -e "s#^$root/##" -e 's/: error: \(.*\),-warnings-as-errors\]$/: warning: \1]/' |
  awk '!seen[$0]++' >"$work/findings"
failed=$(ls "$work"/out/*.failed 2>/dev/null | wc -l)

if [ "$failed" -ne 0 ]; then
  cat "$work/findings"
  if [ ! -s "$work/findings" ]; then
    # No line to name: show what clang-tidy said about each failed file.
    for f in "$work"/out/*.failed; do cat "${f%.failed}"; done
  fi
  echo "check-tidy.sh: $(grep -c . "$work/findings") finding(s) in $failed of $count files of src/ (${seconds} s, $jobs at once)"
  exit 1
fi
echo "check-tidy.sh: $count files of src/ clean (${seconds} s, $jobs at once)"
