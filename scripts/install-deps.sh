#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Pinwatch need, when
# any is missing: the native toolchain and test libraries, the mingw-w64 cross
# compiler and Wine for the Windows build, clang for the fuzz targets, and the
# tools the test launchers use (unshare, ip, pgrep, flock).
set -euo pipefail

# Usage: install-deps.sh [--native | --wine | --all]   (default --all)
native=(cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux procps curl)
windows=(g++-mingw-w64-i686-posix wine wine32:i386)
fuzz=(clang libclang-rt-14-dev)
case "${1:---all}" in
  --native) packages=("${native[@]}") ;;
  --wine) packages=("${native[@]}" "${windows[@]}") ;;
  --all) packages=("${native[@]}" "${windows[@]}" "${fuzz[@]}") ;;
  *) echo "usage: $0 [--native | --wine | --all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
