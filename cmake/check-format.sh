#!/bin/sh
# Checks that every tracked .cpp and .h file of the tree reads as the committed
# .clang-format writes it. Prints FILE:LINE:COL of the first difference in each
# file that does not, and the command that fixes it; exits 1 when there is any.
# Usage: check-format.sh [SOURCE_ROOT]   (default: the repository root)
# Environment: PINWATCH_FORMAT_JOBS, files checked at once (default: one per processor).
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
jobs=${PINWATCH_FORMAT_JOBS:-$(nproc)}

format=$(command -v clang-format) || {
  echo "check-format.sh: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
}
[ -f .clang-format ] || { echo "check-format.sh: no .clang-format in $(pwd)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' >"$work/files"
else  # an unpacked source tree: every such file outside the build folders
  find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    sed -z 's#^\./##' >"$work/files"
fi
count=$(tr -cd '\0' <"$work/files" | wc -c)

# clang-format names the place of each difference: FILE:LINE:COL: error: ...
xargs -0 -P "$jobs" -n 16 "$format" --style=file --dry-run -Werror <"$work/files" \
  >"$work/out" 2>&1
status=$?
grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$work/out" | sort -t: -k1,1 -k2,2n >"$work/findings"
if [ $status -ne 0 ]; then
  if [ -s "$work/findings" ]; then
    # The first difference of each file, with the fix.
    awk -F: '!seen[$1]++' "$work/findings"
    echo "check-format.sh: $(cut -d: -f1 "$work/findings" | sort -u | wc -l) of $count files differ from .clang-format; fix with:"
    cut -d: -f1 "$work/findings" | sort -u | sed 's/^/  clang-format -i /'
  else
    cat "$work/out"
    echo "check-format.sh: clang-format failed"
  fi
  exit 1
fi
echo "check-format.sh: $count files as .clang-format writes them"
