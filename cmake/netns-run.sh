#!/bin/sh
# Runs a program that opens sockets inside a loopback-only network namespace, so
# that no address off this machine can be reached: the one launcher of every test,
# benchmark and Wine run that talks to a socket.
#
# Usage: netns-run.sh [--inside] [--resolver silent|mute] [--or-fail] PROGRAM ARGS...
#   (default)   a new network namespace of its own. Root makes one with
#               `unshare --net`; anyone else through a user namespace (`unshare -rn`,
#               where the kernel allows unprivileged ones).
#   --inside    make none: the caller already sits in one (the Wine run, whose
#               wineserver must share the programs' namespace); run the program
#               only when this namespace's only interface is the loopback one.
#   --resolver silent
#               also a mount namespace of its own, whose /etc/resolv.conf names only
#               127.0.0.1 with the longest waits the resolver allows: the program
#               plays that name server itself, so a lookup hangs until it answers.
#   --resolver mute
#               the same with a time-out of 1 s, and a UDP port 53 on 127.0.0.1 that
#               reads and never answers (python3): a name then takes the resolver's
#               whole time-out to fail. PINWATCH_SLOW_NAME holds such a name; without
#               python3 it stays unset (the benchmarks leave that one case out).
#   --or-fail   exit 1 where no such namespace can be had (default: skip, exit 77).
# Listing a program's tests (--gtest_list_tests) opens no socket: it runs as is.
set -u
inside=false resolver='' unavailable=77
while [ $# -gt 0 ]; do
  case "$1" in
    --inside) inside=true ;;
    --resolver)
      resolver=${2:-}
      shift
      case "$resolver" in
        silent | mute) ;;
        *) echo "netns-run.sh: --resolver takes silent or mute, not '$resolver'" >&2; exit 2 ;;
      esac ;;
    --or-fail) unavailable=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: netns-run.sh [--inside] [--resolver silent|mute] [--or-fail] PROGRAM ARGS..." >&2; exit 2; }

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

refuse() {
  if [ "$unavailable" = 77 ]; then echo "SKIPPED: $*" >&2; else echo "netns-run.sh: $*" >&2; fi
  exit "$unavailable"
}

# The second stage, inside the new namespaces (or the caller's, with --inside).
run_inside() {
  ip link set lo up 2>/dev/null
  others=$(awk -F: 'NR > 2 { gsub(/ /, "", $1); if ($1 != "lo") print $1 }' /proc/self/net/dev)
  [ -z "$others" ] || refuse "not inside a loopback-only network namespace (found:" $others ")"
  if [ -n "$resolver" ]; then
    conf=$(mktemp)
    if [ "$resolver" = silent ]; then
      printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:5\n' >"$conf"
    else
      printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$conf"
    fi
    # Private to this mount namespace: the machine's own file stays as it is.
    mount --bind "$conf" /etc/resolv.conf || refuse "cannot mount a private /etc/resolv.conf"
    rm -f "$conf"
  fi
  if [ "$resolver" = mute ] && command -v python3 >/dev/null 2>&1; then
    ready=$(mktemp -u)
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1], "w").close()
while True:
    s.recv(4096)  # read and never answer
' "$ready" &
    mute=$!
    i=0
    while [ ! -e "$ready" ] && [ $i -lt 500 ] && kill -0 $mute 2>/dev/null; do sleep 0.01; i=$((i + 1)); done
    if [ -e "$ready" ]; then
      rm -f "$ready"
      PINWATCH_SLOW_NAME=pe08.pinwatch.test
      export PINWATCH_SLOW_NAME
    fi
    status=0
    "$@" || status=$?
    kill $mute 2>/dev/null
    wait $mute 2>/dev/null
    exit $status
  fi
  exec "$@"
}

if [ "${PINWATCH_NETNS_STAGE:-}" = inner ]; then
  unset PINWATCH_NETNS_STAGE
  run_inside "$@"
fi
namespaces=--net
[ -z "$resolver" ] || namespaces="--net --mount"
if $inside; then
  namespaces=''
  [ -z "$resolver" ] || namespaces=--mount
fi
[ -n "$namespaces" ] || run_inside "$@"
PINWATCH_NETNS_STAGE=inner
export PINWATCH_NETNS_STAGE
self=$0
args=''
[ "$unavailable" = 77 ] || args=--or-fail
[ -z "$resolver" ] || args="$args --resolver $resolver"
if ! command -v unshare >/dev/null 2>&1; then
  refuse "cannot create a loopback-only network namespace: unshare is not installed (util-linux)"
fi
if unshare $namespaces true >/dev/null 2>&1; then
  exec unshare $namespaces sh "$self" $args "$@"
fi
if unshare -r $namespaces true >/dev/null 2>&1; then
  exec unshare -r $namespaces sh "$self" $args "$@"
fi
refuse "cannot create a loopback-only network namespace: 'unshare --net' needs root, and" \
  "'unshare -rn' failed too (unprivileged user namespaces are off: see" \
  "/proc/sys/kernel/unprivileged_userns_clone or user.max_user_namespaces)"
