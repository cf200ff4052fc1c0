#!/bin/bash
# Runs COMMAND inside a loopback-only network namespace of its own, so that no
# address off this machine can be reached, with a private /etc/resolv.conf whose
# only name server is a silent UDP port on 127.0.0.1. A name then takes the
# resolver's whole time-out (1 s) to fail: PINWATCH_SLOW_NAME holds such a name for
# the benchmark of Disconnect while a name resolves. Without python3 for the silent
# port that one benchmark is left out; everything else runs the same.
#
# Usage: bench/loopback-env.sh COMMAND [ARGS...]
set -euo pipefail

if [ "${PINWATCH_BENCH_NAMESPACE:-}" != "$$" ]; then
  if ! unshare --net --mount true >/dev/null 2>&1; then
    echo "$0: cannot create a loopback-only network namespace (needs root and unshare)" >&2
    exit 1
  fi
  # The inner shell recognises itself by its own pid (exec keeps it).
  exec unshare --net --mount bash -c 'PINWATCH_BENCH_NAMESPACE=$$ exec bash "$0" "$@"' "$0" "$@"
fi
unset PINWATCH_BENCH_NAMESPACE

ip link set lo up
interfaces=$(ip -o link show | awk -F': ' '{print $2}')
if [ "$interfaces" != lo ]; then
  echo "$0: the namespace holds more than lo ($interfaces); refusing to run" >&2
  exit 1
fi

scratch=$(mktemp -d /tmp/pinwatch-bench-env-XXXXXX)
dns=
cleanup() {
  if [ -n "$dns" ]; then
    kill "$dns" 2>/dev/null || true
    wait "$dns" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if command -v python3 >/dev/null 2>&1; then
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$scratch/resolv.conf"
  # Private to this mount namespace: the machine's own file stays as it is.
  mount --bind "$scratch/resolv.conf" /etc/resolv.conf
  python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1], "w").close()
while True:
    s.recv(4096)  # read and never answer
' "$scratch/dns-ready" &
  dns=$!
  for _ in $(seq 200); do
    [ -e "$scratch/dns-ready" ] && break
    sleep 0.01
  done
  if [ -e "$scratch/dns-ready" ]; then
    export PINWATCH_SLOW_NAME=pe08.pinwatch.test
  fi
fi

status=0
"$@" || status=$?
exit $status
