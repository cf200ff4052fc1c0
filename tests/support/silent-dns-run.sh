#!/bin/sh
# Runs a test program with a name server that keeps silent: in a mount namespace of
# its own, /etc/resolv.conf names only 127.0.0.1, which the test itself plays, with
# the longest waits the resolver allows, so that a lookup hangs until the test
# answers it. Natively it also makes the loopback-only network namespace the test
# needs; with --in-namespace (the Wine run, already inside one) it makes only the
# mount namespace. Where no namespace can be made the test is skipped (exit 77).
# Usage: silent-dns-run.sh [--in-namespace] PROGRAM ARGS...
case " $* " in
  *" --gtest_list_tests "*)
    [ "$1" = --in-namespace ] && shift
    exec "$@" ;;  # listing the tests asks no name server
esac
namespaces="--net --mount"
if [ "$1" = --in-namespace ]; then
  namespaces="--mount"
  shift
fi
if ! unshare $namespaces true >/dev/null 2>&1; then
  echo "SKIPPED: cannot create the namespaces of a silent name server (needs root and unshare)" >&2
  exit 77
fi
conf=$(mktemp)
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:5\n' >"$conf"
exec unshare $namespaces sh -c '
  conf=$1; shift
  ip link set lo up 2>/dev/null; mount --bind "$conf" /etc/resolv.conf || exit 1
  rm -f "$conf"
  exec "$@"' sh "$conf" "$@"
