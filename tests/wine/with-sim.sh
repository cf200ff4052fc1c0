#!/bin/sh
# Runs a command with pe08-sim serving fixed inputs on a free loopback port, whose
# number is passed in PE08_SIM_PORT. Usage: with-sim.sh SIM INPUTS COMMAND...
# PE08_SIM_FAULT and PE08_SIM_DRIP_MS, when set, pass --fault and --drip-ms on.
sim=$1 inputs=$2
shift 2
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests opens no socket
esac
portfile=$(mktemp)
rm -f "$portfile"
"$sim" --port 0 --port-file "$portfile" --inputs "$inputs" \
  ${PE08_SIM_FAULT:+--fault "$PE08_SIM_FAULT"} ${PE08_SIM_DRIP_MS:+--drip-ms "$PE08_SIM_DRIP_MS"} \
  >/dev/null &
simpid=$!
trap 'kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; rm -f "$portfile"' EXIT INT TERM
i=0
while [ ! -s "$portfile" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
[ -s "$portfile" ] || { echo "pe08-sim did not start" >&2; exit 1; }
PE08_SIM_PORT=$(cat "$portfile")
export PE08_SIM_PORT
"$@"
