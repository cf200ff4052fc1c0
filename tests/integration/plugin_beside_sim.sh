# Sourced by the shell tests that run a host against the module: a fresh folder $dir
# with a copy of PLUGIN ($name), pe08-sim serving fixed inputs on a free loopback
# port ($port; the simulator is ended and the folder removed at exit), and the
# plugin's settings file pointing at it. Never Connect with default settings: the
# file points at the simulator first. Runs inside a loopback-only namespace (the
# ctest launcher).
# Usage: . plugin_beside_sim.sh; plugin_beside_sim SIM PLUGIN
plugin_beside_sim() {
  name=$(basename "$2")
  dir=$(mktemp -d)
  simpid=
  trap '[ -n "$simpid" ] && kill $simpid 2>/dev/null; rm -rf "$dir"' EXIT
  cp "$2" "$dir/$name"
  "$1" --port 0 --port-file "$dir/port" --inputs 11010010 >/dev/null &
  simpid=$!
  i=0
  while [ ! -s "$dir/port" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
  port=$(cat "$dir/port")
  [ -n "$port" ] || { echo "pe08-sim did not start" >&2; exit 1; }
  printf '[Device]\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$port" >"$dir/${name%.*}.cfg"
}
