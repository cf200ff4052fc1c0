#!/usr/bin/env bash
# Mutation testing of the native test suite: plants one realistic mistake at a time
# in a scratch copy of the source tree, builds it incrementally and runs the whole
# native ctest suite. A mutant is killed when the build succeeds and a test fails;
# it survives when every test passes. The work tree itself is never changed.
#
# Usage: scripts/mutate.sh [options]
#   --list FILE     the mutation list (default scripts/mutations.txt)
#   --only ID       run only this mutation; repeat it, or give IDs separated by commas
#   --jobs N        parallel build and test jobs (default 4)
#   --scratch DIR   where the snapshot, the scratch tree and the logs go
#                   (default /tmp/pinwatch-mutants/<name of this tree>)
#   --fast          stop a mutant's test run at its first failure (fewer killing
#                   tests are named, hangs end sooner)
#   --check         only check that every original text is found exactly once
#   --skip-baseline do not first run the suite on the unchanged tree
#   --help          this text
#
# List format, one mutation a line ('#' starts a comment line):
#   ID @@ FILE @@ ORIGINAL @@ REPLACEMENT @@ DESCRIPTION
# FILE is relative to the tree root; ORIGINAL must occur exactly once in it and is
# replaced by REPLACEMENT (which may be empty). In both texts <NL> stands for a
# line break, so that a mistake that spans lines can be written on one.
#
# The suite runs inside a loopback-only network namespace of its own (tests that
# open sockets make a nested one as usual), so no mutant can reach a network.
# Results: one line per mutation (killed, survived, or broken when the mutant does
# not build), a score, and a log per mutant under the scratch directory. Exit
# status: 0 when every mutation ran, 1 when the list or a mutant is broken or the
# unchanged suite fails, 2 for a wrong option.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
list="$root/scripts/mutations.txt"
jobs=4
only=()
scratch="/tmp/pinwatch-mutants/$(basename "$root")"
check_only=0
baseline=1
stop_flag=

# shellcheck source=lib/cli.sh
. "$root/scripts/lib/cli.sh"
usage="scripts/mutate.sh [--list FILE] [--only ID[,ID]] [--jobs N] [--scratch DIR] [--fast] [--check] [--skip-baseline]"

while [ $# -gt 0 ]; do
  case $1 in
    --list | --list=*) option_value "$@"; list=$value; shift "$shifted" ;;
    --only | --only=*) option_value "$@"; IFS=, read -r -a ids <<<"$value"; only+=("${ids[@]}"); shift "$shifted" ;;
    --jobs | --jobs=*) option_value "$@"; require_number --jobs "$value" 1; jobs=$((10#$value)); shift "$shifted" ;;
    --scratch | --scratch=*) option_value "$@"; scratch=$value; shift "$shifted" ;;
    --fast) stop_flag=--stop-on-failure ;;
    --check) check_only=1 ;;
    --skip-baseline) baseline=0 ;;
    --help | -h) show_help ;;
    -*) usage_error "unknown option $1" ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
  shift
done
[ -f "$list" ] || { echo "mutate.sh: no mutation list $list" >&2; exit 1; }

nl=$'\n'
sep=' @@ '

# Reads the whole file $2 into the variable named $1, trailing line breaks included.
read_into() {
  local -n into=$1
  into=$(cat -- "$2" && printf x) || return 1
  into=${into%x}
}

# Number of times $2 occurs in $1 (literal text, no patterns).
count_occurrences() {
  local text=$1 needle=$2 count=0
  while [[ $text == *"$needle"* ]]; do
    text=${text#*"$needle"}
    count=$((count + 1))
  done
  echo "$count"
}

# Copies the files named in $files from $1 to $2. Only files whose content differs
# are copied, and they get a fresh time stamp, so the reused build recompiles exactly
# what changed (a mutant left behind by an interrupted run included).
copy_changed() {
  local from=$1 to=$2 f
  while IFS= read -r -d '' f; do
    [ -f "$from/$f" ] || continue
    if ! cmp -s "$from/$f" "$to/$f"; then
      mkdir -p "$(dirname "$to/$f")"
      cp -- "$from/$f" "$to/$f"
    fi
  done <"$files"
}

# ---- Read and check the list --------------------------------------------------------
ids=() mutation_files=() originals=() replacements=() descriptions=() list_lines=()
errors=0
declare -A seen=()
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
  lineno=$((lineno + 1))
  [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
  fields=()
  rest=$line
  while [[ $rest == *"$sep"* ]]; do
    fields+=("${rest%%"$sep"*}")
    rest=${rest#*"$sep"}
  done
  fields+=("$rest")
  if [ ${#fields[@]} -ne 5 ]; then
    echo "mutate.sh: $list:$lineno: expected 5 fields separated by '@@', found ${#fields[@]}" >&2
    errors=$((errors + 1))
    continue
  fi
  id=${fields[0]}
  if [ -n "${seen[$id]:-}" ]; then
    echo "mutate.sh: $list:$lineno: ID '$id' used twice" >&2
    errors=$((errors + 1))
  fi
  seen[$id]=1
  ids+=("$id")
  list_lines+=("$lineno")
  mutation_files+=("${fields[1]}")
  originals+=("${fields[2]//<NL>/$nl}")
  replacements+=("${fields[3]//<NL>/$nl}")
  descriptions+=("${fields[4]}")
done <"$list"

selected=()
if [ ${#only[@]} -gt 0 ]; then
  for want in "${only[@]}"; do
    found=0
    for i in "${!ids[@]}"; do
      if [ "${ids[$i]}" = "$want" ]; then selected+=("$i"); found=1; fi
    done
    [ $found -eq 1 ] || { echo "mutate.sh: no mutation '$want' in $list" >&2; errors=$((errors + 1)); }
  done
else
  selected=("${!ids[@]}")
fi

# A run works on a snapshot of the work tree taken now (tracked files and untracked
# ones that are not ignored), so that edits made during the run stay out of it.
base=$root
if [ $check_only -eq 0 ]; then
  mkdir -p "$scratch"
  exec {lock}>"$scratch/lock"
  flock -n "$lock" || { echo "mutate.sh: another run uses $scratch" >&2; exit 1; }
  snapshot="$scratch/snapshot"
  files="$scratch/files"
  mkdir -p "$snapshot"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard) >"$files" || exit 1
  rm -rf "$snapshot" && mkdir -p "$snapshot"
  copy_changed "$root" "$snapshot"
  base=$snapshot
fi

# Every selected original must be found exactly once in the file.
for i in "${selected[@]}"; do
  file="$base/${mutation_files[$i]}"
  if [ ! -f "$file" ]; then
    echo "mutate.sh: $list:${list_lines[$i]}: ${ids[$i]}: no file ${mutation_files[$i]}" >&2
    errors=$((errors + 1))
    continue
  fi
  read_into content "$file"
  n=$(count_occurrences "$content" "${originals[$i]}")
  if [ "$n" -ne 1 ]; then
    echo "mutate.sh: $list:${list_lines[$i]}: ${ids[$i]}: original text found $n times in ${mutation_files[$i]} (must be once):" >&2
    printf '    %s\n' "${originals[$i]}" >&2
    errors=$((errors + 1))
  fi
done
if [ $errors -ne 0 ]; then
  echo "mutate.sh: $errors error(s) in the mutation list; nothing was run" >&2
  exit 1
fi
if [ $check_only -eq 1 ]; then
  echo "mutate.sh: ${#selected[@]} mutation(s) checked: each original found exactly once"
  exit 0
fi

# ---- The scratch tree ----------------------------------------------------------------
command -v unshare >/dev/null || { echo "mutate.sh: needs unshare for the namespace" >&2; exit 1; }
tree="$scratch/tree"
logs="$scratch/logs"
mkdir -p "$tree" "$logs"
rm -f "$logs"/*.log
results="$scratch/results.txt"
: >"$results"

# Brings the scratch tree to the snapshot, undoing any mutant.
sync_tree() { copy_changed "$snapshot" "$tree"; }

# Builds the scratch tree; the log goes to $1.
build_tree() {
  (
    cd "$tree" || exit 1
    if [ ! -f build/native/CMakeCache.txt ]; then
      PINWATCH_WERROR=OFF cmake --preset native || exit 1
    fi
    cmake --build --preset native -j "$jobs"
  ) >"$1" 2>&1
}

# Runs the whole native suite in a loopback-only namespace; the log goes to $1.
# A mutant that hangs is ended by the tests' own time-outs, the run by this bound.
# The style checks stay out: they read the source and this list, which a mutant
# changes by design.
run_suite() {
  (
    cd "$tree" || exit 1
    timeout 1800 unshare --net bash -c \
      'ip link set lo up && ctest --preset native -j "$1" -E "^style_" $2' _ "$jobs" "$stop_flag"
  ) >>"$1" 2>&1
}

# The failed tests that ctest lists at the end of the log $1, one a line.
failed_tests() {
  sed -n '/^The following tests FAILED:/,$p' "$1" |
    sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+).*\(([^()]*)\)$/\1 (\2)/p'
}

echo "mutate.sh: scratch tree $tree"
sync_tree
if [ $baseline -eq 1 ]; then
  echo "mutate.sh: building and testing the unchanged tree"
  if ! build_tree "$logs/baseline.log"; then
    echo "mutate.sh: the unchanged tree does not build; see $logs/baseline.log" >&2
    exit 1
  fi
  if ! run_suite "$logs/baseline.log"; then
    echo "mutate.sh: the unchanged suite fails; see $logs/baseline.log" >&2
    exit 1
  fi
fi

# ---- One mutant at a time --------------------------------------------------------------
killed=0 survived=0 broken=0
for i in "${selected[@]}"; do
  id=${ids[$i]}
  rel=${mutation_files[$i]}
  log="$logs/$id.log"
  sync_tree  # undoes the previous mutant
  read_into text "$tree/$rel"
  mutated=${text/"${originals[$i]}"/"${replacements[$i]}"}
  printf '%s' "$mutated" >"$tree/$rel"
  {
    echo "mutation $id in $rel: ${descriptions[$i]}"
    diff -u "$snapshot/$rel" "$tree/$rel"
    echo
  } >"$log"
  start=$SECONDS
  if ! build_tree "$log.build"; then
    cat "$log.build" >>"$log"
    outcome=broken
    broken=$((broken + 1))
  elif run_suite "$log"; then
    outcome=survived
    survived=$((survived + 1))
  else
    outcome=killed
    killed=$((killed + 1))
  fi
  rm -f "$log.build"
  line=$(printf '%-34s %-9s %4ss  %s' "$id" "$outcome" $((SECONDS - start)) "${descriptions[$i]}")
  if [ "$outcome" = killed ]; then
    failed=$(failed_tests "$log")
    count=$(printf '%s' "$failed" | grep -c . || true)
    if [ "$count" -gt 0 ]; then
      line+="${nl}    by $count test(s): $(printf '%s\n' "$failed" | head -3 | paste -sd ';' - | sed 's/;/; /g')"
      [ "$count" -gt 3 ] && line+="; ..."
    else
      line+="${nl}    by the run ending early (see the log)"
    fi
  fi
  echo "$line" | tee -a "$results"
done
sync_tree  # leave the scratch tree without a mutant

total=$((killed + survived))
echo
echo "mutate.sh: $killed killed, $survived survived, $broken broken of ${#selected[@]} mutation(s)"
if [ $total -gt 0 ]; then
  echo "mutate.sh: score $((100 * killed / total)) % ($killed of $total that built)"
fi
echo "mutate.sh: logs in $logs, the lines above in $results"
[ $broken -eq 0 ] || exit 1
exit 0
