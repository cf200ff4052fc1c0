#!/bin/sh
# Runs the given program only when this process sits in a network namespace whose
# only interface is the loopback one; otherwise the test is skipped (exit 77).
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests opens no socket
esac
others=$(awk -F: 'NR > 2 { gsub(/ /, "", $1); if ($1 != "lo") print $1 }' /proc/self/net/dev)
if [ -n "$others" ]; then
  echo "SKIPPED: not inside a loopback-only network namespace (found:" $others ")" >&2
  exit 77
fi
exec "$@"
