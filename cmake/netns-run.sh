#!/bin/sh
# Runs a test program that opens sockets inside a loopback-only network namespace
# of its own, so that no address off this machine can be reached. Where no
# namespace can be made the test is skipped (exit 77), never run outside one.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests opens no socket
esac
if ! unshare --net true >/dev/null 2>&1; then
  echo "SKIPPED: cannot create a loopback-only network namespace (needs root and unshare)" >&2
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
