#!/bin/sh
# pinwatch-host with the real plugin against pe08-sim: the user's check of a module
# and a settings file. Runs inside a loopback-only namespace (the ctest launcher).
# Usage: host_with_plugin.sh SIM HOST PLUGIN [RUNNER]   (RUNNER: wine-run.sh)
sim=$1 host=$2 plugin=$3 runner=$4
. "$(dirname "$0")/plugin_beside_sim.sh"
plugin_beside_sim "$sim" "$plugin"
out="$dir/out.txt"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect() { grep -Eq -- "$1" "$out" || fail "no line matching '$1'"; }

(cd "$dir" && $runner "$host" "$name" --seconds 2 </dev/null >"$out" 2>&1)
status=$?
sed -i 's/\r$//' "$out"
[ $status -eq 0 ] || fail "exit status $status"
stamp='^\[ *[0-9]+\.[0-9]{3}\] '
expect "${stamp}log: Plugin DLL for LanTick PE-0-8 over HTTP loaded\$"
expect "${stamp}log: <$name> Setting loaded\$"
expect "${stamp}log: <$name> Device: Connect to 127.0.0.1:$port\$"
expect "${stamp}log: <$name> Connected to device\$"
expect "${stamp}set pinwatchState = 210\$"
expect "${stamp}set pinwatchConn = 1\$"
expect "${stamp}Disconnect returned 0\$"
# The file read is named right after "Setting loaded"; the run ends in its verdict.
grep -A1 "log: <$name> Setting loaded\$" "$out" | grep -Eq -- \
  "${stamp}log: <$name> Settings: read .*${name%.*}\.cfg, module at \"127\.0\.0\.1\" port $port\$" ||
  fail "the settings file is not named after Setting loaded"
tail -n 1 "$out" | grep -Eq -- "${stamp}module answered 1 of 1 polls\$" || fail "no verdict at the end"
grep -q "^Port=$port" "$dir/${name%.*}.cfg" || fail "settings file not saved beside the plugin"

# A module that refuses: the verdict and the exit status say so.
kill $simpid 2>/dev/null
wait $simpid 2>/dev/null
simpid=
(cd "$dir" && $runner "$host" "$name" --seconds 2 </dev/null >"$out" 2>&1)
status=$?
sed -i 's/\r$//' "$out"
[ $status -eq 3 ] || fail "refused: exit status $status, expected 3"
expect "${stamp}log: <$name> Connection failed, WSA error [0-9]+\$"
# The verdict, then why: the refused polls summed up by the reason logged.
tail -n 2 "$out" | head -n 1 | grep -Eq -- "${stamp}module answered 0 of 1 polls\$" ||
  fail "refused: no verdict"
tail -n 1 "$out" | grep -Eq -- \
  "${stamp}1 of 1 polls: WSA error (111|10061), nothing listens on 127\.0\.0\.1:$port, check Port\$" ||
  fail "refused: no reason after the verdict"
if [ $failures -ne 0 ]; then
  cat "$out" >&2
  exit 1
fi
echo "pinwatch-host ran $name against pe08-sim: passed"
