#!/bin/sh
# clang-tidy over the Windows build's files: configures the win32 preset into a
# folder of its own, without building anything, for its compile database (the
# *_win.cpp files, and the portable ones as the cross compiler sees them), and runs
# check-tidy.sh over it. Skips (exit 77) where the mingw-w64 cross compiler is not
# installed (scripts/install-deps.sh --wine installs it).
# Usage: check-tidy-win32.sh SOURCE_ROOT CONFIGURE_DIR
root=$(cd "${1:?usage: check-tidy-win32.sh SOURCE_ROOT CONFIGURE_DIR}" && pwd) || exit 2
dir=${2:?usage: check-tidy-win32.sh SOURCE_ROOT CONFIGURE_DIR}

compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER \([^ )]*\))$/\1/p' \
  "$root/cmake/toolchain-mingw32-i686.cmake")
command -v "$compiler" >/dev/null 2>&1 || {
  echo "check-tidy-win32.sh: skipped: the cross compiler ${compiler:-of the toolchain file} is not installed (scripts/install-deps.sh --wine)"
  exit 77
}
mkdir -p "$dir" || exit 2
if ! (cd "$root" && cmake --preset win32 -B "$dir") >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"
  echo "check-tidy-win32.sh: the win32 preset did not configure in $dir" >&2
  exit 1
fi
exec sh "$root/cmake/check-tidy.sh" "$dir" "$root"
