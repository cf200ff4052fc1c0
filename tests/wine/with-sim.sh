#!/bin/sh
# The one simulator launcher of the Wine tests: runs a command beside
# pe08-sim-broker on a free loopback port, whose number is passed in
# PE08_SIM_BROKER_PORT. A Windows program cannot start a Linux program and end it
# again, so the test asks the broker for every simulator it polls, with the
# arguments it chooses (PolledSim, BrokeredSim). The broker and every simulator it
# started end with this script.
# Usage: with-sim.sh BROKER SIM COMMAND...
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
while [ ! -s "$dir/port" ] && [ $i -lt 3000 ] && kill -0 $brokerpid 2>/dev/null; do
  sleep 0.01
  i=$((i + 1))
done
[ -s "$dir/port" ] || { echo "pe08-sim-broker did not start" >&2; exit 1; }
PE08_SIM_BROKER_PORT=$(cat "$dir/port")
export PE08_SIM_BROKER_PORT
"$@"
