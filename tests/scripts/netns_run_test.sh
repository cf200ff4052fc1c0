#!/bin/sh
# The socket tests' launcher for a developer who is not root: cmake/netns-run.sh
# run as an unprivileged user either puts the program into a loopback-only network
# namespace (through `unshare -rn`) or skips it (exit 77) saying why; it never runs
# the program outside one. Needs root and setpriv to become that user; skipped
# otherwise.
# Usage: netns_run_test.sh SOURCE_DIR
launcher=$1/cmake/netns-run.sh
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIPPED: needs root and setpriv to run the launcher as another user" >&2
  exit 77
fi
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# The program prints its network interfaces: only lo may be there, and up.
setpriv --reuid=65534 --regid=65534 --clear-groups sh "$launcher" \
  sh -c 'awk -F: "NR > 2 { gsub(/ /, \"\", \$1); print \$1 }" /proc/self/net/dev; ip -o link show lo' \
  >"$out" 2>"$err" </dev/null
status=$?
if [ $status -eq 77 ]; then
  # This kernel allows no unprivileged user namespace: the skip must say so.
  if grep -q "unshare -rn" "$err" && [ ! -s "$out" ]; then
    echo "SKIPPED: no unprivileged user namespaces here; the launcher said why:" >&2
    cat "$err" >&2
    exit 77
  fi
  echo "FAIL: skipped without naming the fallback, or ran the program:" >&2
  cat "$out" "$err" >&2
  exit 1
fi
failures=0
[ $status -eq 0 ] || { echo "FAIL: exit status $status" >&2; failures=1; }
[ "$(sed -n 1p "$out")" = lo ] && [ "$(grep -c . "$out")" -eq 2 ] ||
  { echo "FAIL: not a loopback-only namespace" >&2; failures=1; }
grep -q "<LOOPBACK,UP" "$out" || { echo "FAIL: lo is not up" >&2; failures=1; }
if [ $failures -ne 0 ]; then
  cat "$out" "$err" >&2
  exit 1
fi
echo "netns-run.sh as an unprivileged user: loopback-only namespace made"
