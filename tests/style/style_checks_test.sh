#!/bin/sh
# The style checks can fail: each is run on a small planted tree (or list) and must
# refuse it, naming the file and line of the planted fault.
#   - clang-format: a tracked file with a misformatted line;
#   - clang-tidy: a finding in a header reached through a layer include root, the
#     way every header of src/ is, and one in a source file;
#   - the mutation list: an entry whose original text is gone.
# Usage: style_checks_test.sh SOURCE_ROOT
root=$(cd "$1" && pwd) || exit 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# expect_named WHAT OUTPUT STATUS PATTERN: the check failed and its output holds a
# line that starts with PATTERN.
expect_named() {
  if [ "$3" -eq 0 ]; then
    echo "$2" >&2
    fail "$1: the check passed"
  elif ! echo "$2" | grep -q "^$4"; then
    echo "$2" >&2
    fail "$1: the check failed without naming $4"
  fi
}

# ---- clang-format ----------------------------------------------------------------
mkdir -p "$tree/format/src/base"
cp "$root/.clang-format" "$tree/format/"
printf '// Planted.\nint Planted(int x) { return x; }\n' >"$tree/format/src/base/good.cpp"
printf '// Planted.\n#pragma once\n\nint Planted2(int x) { return x; }\nint  Wide(int x)   { return x; }\n' \
  >"$tree/format/src/base/bad.h"
(cd "$tree/format" && git init -q && git add -A) || exit 2
out=$(sh "$root/cmake/check-format.sh" "$tree/format" 2>&1)
expect_named "a misformatted line" "$out" $? "src/base/bad.h:5:"
if echo "$out" | grep -q "good.cpp"; then
  fail "a well formatted file was named: $out"
fi

# ---- clang-tidy ------------------------------------------------------------------
t="$tree/tidy"
mkdir -p "$t/src/base" "$t/build/layer-roots/base"
cp "$root/.clang-tidy" "$t/"
ln -s "$t/src/base" "$t/build/layer-roots/base/base"
printf '#pragma once\ninline int Sign(int x) {\n  if (x < 0) return -1;\n  return 1;\n}\n' \
  >"$t/src/base/planted.h"
printf '#include "base/planted.h"\nint Clean(int x) { return Sign(x); }\n' >"$t/src/base/clean.cpp"
printf '#include "base/planted.h"\nint Loose(int* p) {\n  if (p == 0) return 0;\n  return *p;\n}\n' \
  >"$t/src/base/loose.cpp"
{
  echo "["
  for f in clean loose; do
    [ $f = loose ] && echo ","
    printf '{"directory": "%s", "command": "c++ -I%s -std=c++17 -fno-gnu-unique -Werror -c %s", "file": "%s"}\n' \
      "$t/build" "$t/build/layer-roots/base" "$t/src/base/$f.cpp" "$t/src/base/$f.cpp"
  done
  echo "]"
} >"$t/build/compile_commands.json"
out=$(sh "$root/cmake/check-tidy.sh" "$t/build" "$t" 2>&1)
status=$?
expect_named "a finding in a header" "$out" $status "src/base/planted.h:3:"
expect_named "a finding in a source file" "$out" $status "src/base/loose.cpp:3:"
if [ "$(echo "$out" | grep -c '^src/base/planted.h:3:')" -ne 1 ]; then
  fail "a header's finding was not named once: $out"
fi

# ---- the mutation list -------------------------------------------------------------
printf '# planted\nkept @@ scripts/mutate.sh @@ check_only=0 @@ check_only=1 @@ found\ngone @@ scripts/mutate.sh @@ text that no line holds @@ x @@ gone\n' \
  >"$tree/mutations.txt"
out=$(bash "$root/scripts/mutate.sh" --check --list "$tree/mutations.txt" 2>&1)
expect_named "a mutation whose original is gone" "$out" $? \
  "mutate.sh: $tree/mutations.txt:3: gone: original text found 0 times in scripts/mutate.sh"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "style checks refuse each planted fault: passed"
