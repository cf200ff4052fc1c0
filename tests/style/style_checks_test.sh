#!/bin/sh
# The style checks can fail: each is run on a small planted tree (or list) and must
# refuse it, naming the file and line of the planted fault.
#   - clang-format: a tracked file with a misformatted line;
#   - clang-tidy: a finding in a header reached through a layer include root, the
#     way every header of src/ is, and one in a source file; and one in a Windows
#     file of a cross build's database, read with the Windows headers;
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

# ---- clang-tidy over a cross build's database -------------------------------------
# The Windows files compile only against the mingw-w64 headers: a clean one that
# needs <windows.h> and libstdc++ must pass, a finding in another must be named.
cross=$(sed -n 's/^set(CMAKE_CXX_COMPILER \([^ )]*\))$/\1/p' "$root/cmake/toolchain-mingw32-i686.cmake")
if command -v "$cross" >/dev/null 2>&1; then
  w="$tree/tidy-win"
  mkdir -p "$w/src/base" "$w/build"
  cp "$root/.clang-tidy" "$w/"
  printf '#include <windows.h>\n\n#include <atomic>\n\nstd::atomic<DWORD> owner{0};\nSRWLOCK lock = SRWLOCK_INIT;\nDWORD Owner() { return owner.load(); }\n' \
    >"$w/src/base/clean_win.cpp"
  printf '#include <windows.h>\n\n#include <atomic>\n\nstd::atomic<DWORD> owner{0};\nDWORD Owner(HANDLE h) {\n  if (h == INVALID_HANDLE_VALUE) return 0;\n  return owner.load();\n}\n' \
    >"$w/src/base/loose_win.cpp"
  {
    echo "["
    for f in clean_win loose_win; do
      [ $f = loose_win ] && echo ","
      printf '{"directory": "%s", "command": "%s -DWIN32_LEAN_AND_MEAN -std=c++17 -fno-keep-inline-dllexport -Werror -c %s", "file": "%s"}\n' \
        "$w/build" "$(command -v "$cross")" "$w/src/base/$f.cpp" "$w/src/base/$f.cpp"
    done
    echo "]"
  } >"$w/build/compile_commands.json"
  out=$(sh "$root/cmake/check-tidy.sh" "$w/build" "$w" 2>&1)
  expect_named "a finding in a Windows file" "$out" $? "src/base/loose_win.cpp:7:"
  if echo "$out" | grep -q -e "clean_win.cpp" -e "clang-diagnostic-error"; then
    fail "a Windows file did not compile against the Windows headers: $out"
  fi
else
  echo "skipped the Windows file: the cross compiler $cross is not installed"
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
