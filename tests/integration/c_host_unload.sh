#!/bin/sh
# The C host against the module polling pe08-sim. Runs inside a loopback-only
# namespace (the ctest launcher).
# Usage: c_host_unload.sh SIM C_HOST PLUGIN
sim=$1 host=$2 plugin=$3
name=$(basename "$plugin")
dir=$(mktemp -d)
simpid=
trap '[ -n "$simpid" ] && kill $simpid 2>/dev/null; rm -rf "$dir"' EXIT
cp "$plugin" "$dir/$name"
"$sim" --port 0 --port-file "$dir/port" --inputs 11010010 >/dev/null &
simpid=$!
i=0
while [ ! -s "$dir/port" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
port=$(cat "$dir/port")
[ -n "$port" ] || { echo "pe08-sim did not start" >&2; exit 1; }
# Never Connect with default settings: the file points at the simulator first.
printf '[Device]\nAddress=127.0.0.1\nPort=%s\n' "$port" > "$dir/${name%.*}.cfg"
"$host" "$dir/$name"
