#!/bin/sh
# Runs a command with pe08-sim-broker on a free loopback port, whose number is
# passed in PE08_SIM_BROKER_PORT: the command starts simulators of its own through
# it. The broker and every simulator it started end with this script.
# Usage: with-sim-broker.sh BROKER SIM COMMAND...
broker=$1 sim=$2
shift 2
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests opens no socket
esac
dir=$(mktemp -d)
"$broker" "$sim" "$dir/port" &
brokerpid=$!
trap 'kill $brokerpid 2>/dev/null; wait $brokerpid 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
i=0
while [ ! -s "$dir/port" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
[ -s "$dir/port" ] || { echo "pe08-sim-broker did not start" >&2; exit 1; }
PE08_SIM_BROKER_PORT=$(cat "$dir/port")
export PE08_SIM_BROKER_PORT
"$@"
