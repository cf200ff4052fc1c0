#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Pinwatch need, when
# any is missing: the native toolchain, test and command-line libraries, the
# mingw-w64 cross compiler and Wine for the Windows build (with Xvfb, xwd and
# ImageMagick for the settings window's tests on a virtual display), clang for
# the fuzz targets, and the tools the tests use (unshare, ip, pgrep, flock, git,
# and clang-format and clang-tidy for the style checks).
#
# Usage: scripts/install-deps.sh [--native | --wine | --all]
#   --native    what the native build, its tests and the demo need
#   --wine      that and the Windows cross build with Wine
#   --all       that and clang for the fuzz targets (the default)
#   -h, --help  this text
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/cli.sh
usage="scripts/install-deps.sh [--native | --wine | --all]"

mode=--all
case $# in
  0) ;;
  1)
    case "$1" in
      -h | --help) show_help ;;
      --native | --wine | --all) mode=$1 ;;
      -*) usage_error "unknown option $1" ;;
      *) usage_error "unexpected argument '$1'" ;;
    esac
    ;;
  *) usage_error "one of --native, --wine or --all, not '$*'" ;;
esac

native=(cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  iproute2 util-linux procps curl python3 git clang-format clang-tidy)
windows=(g++-mingw-w64-i686-posix wine wine32:i386 xvfb x11-apps imagemagick)
fuzz=(clang libclang-rt-14-dev)
case "$mode" in
  --native) packages=("${native[@]}") ;;
  --wine) packages=("${native[@]}" "${windows[@]}") ;;
  --all) packages=("${native[@]}" "${windows[@]}" "${fuzz[@]}") ;;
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
