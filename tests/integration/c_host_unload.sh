#!/bin/sh
# The C host against the module polling pe08-sim. Runs inside a loopback-only
# namespace (the ctest launcher).
# Usage: c_host_unload.sh SIM C_HOST PLUGIN [held]
sim=$1 host=$2 plugin=$3 mode=$4
. "$(dirname "$0")/plugin_beside_sim.sh"
plugin_beside_sim "$sim" "$plugin"
"$host" "$dir/$name" $mode
