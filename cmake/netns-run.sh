#!/bin/sh
# Runs a test program that opens sockets inside a loopback-only network namespace
# of its own, so that no address off this machine can be reached. Root makes one
# with `unshare --net`; anyone else through a user namespace (`unshare -rn`, where
# the kernel allows unprivileged ones). Where neither works the test is skipped
# (exit 77), never run outside one.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests opens no socket
esac
if ! command -v unshare >/dev/null 2>&1; then
  echo "SKIPPED: cannot create a loopback-only network namespace: unshare is not installed (util-linux)" >&2
  exit 77
fi
if unshare --net true >/dev/null 2>&1; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
if unshare -rn true >/dev/null 2>&1; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "SKIPPED: cannot create a loopback-only network namespace: 'unshare --net' needs root, and" \
  "'unshare -rn' failed too (unprivileged user namespaces are off: see" \
  "/proc/sys/kernel/unprivileged_userns_clone or user.max_user_namespaces)" >&2
exit 77
