#!/bin/sh
# End-to-end checks of the pinwatch-host program against the fake plugins: exit
# statuses (0 every poll answered, 1 load failure, 2 usage, 3 a poll without a
# state), the verdict, the printed run, --seconds, Ctrl-C and the lamp row on a
# terminal.
# Usage: run_host_test.sh HOST PLUGIN_DIR [RUNNER]   (RUNNER: wine-run.sh for the .exe)
host=$1 dir=$2 runner=$3
ext=so
[ -n "$runner" ] && ext=dll
cd "$dir" || exit 1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  echo "--- stdout" >&2; cat "$out" >&2
  echo "--- stderr" >&2; cat "$err" >&2
  failures=$((failures + 1))
}

# run STATUS ARGS...: runs the harness (plugin names relative to PLUGIN_DIR).
run() {
  want=$1
  shift
  what="pinwatch-host $*"
  $runner "$host" "$@" >"$out" 2>"$err" </dev/null
  got=$?
  # A Windows program ends its lines in CR LF.
  sed -i 's/\r$//' "$out" "$err"
  [ "$got" -eq "$want" ] || fail "$what: exit status $got, expected $want"
}

# expect FILE REGEX: some line of FILE matches.
expect() {
  grep -Eq -- "$2" "$1" || fail "$what: no line matching '$2'"
}
reject() {
  ! grep -Eq -- "$2" "$1" || fail "$what: unexpected line matching '$2'"
}

stamp='^\[ *[0-9]+\.[0-9]{3}\] '

run 2
expect "$err" 'no plugin file given'
expect "$err" "^Try 'pinwatch-host --help' for more information\.$"

run 2 "fake_plugin.$ext" --seconds soon
expect "$err" '"soon"'

run 0 --help
expect "$out" '^usage: pinwatch-host PLUGIN'

run 0 "fake_plugin.$ext" --seconds 0.2
expect "$out" "${stamp}GetPhoneInterfaceDescription: 1 0\$"
expect "$out" "${stamp}log: Fake plugin loaded\$"
expect "$out" "${stamp}log: <fake_plugin> Connect\$"
expect "$out" "${stamp}set fakeState = 165\$"
expect "$out" "${stamp}clear fakeState\$"
expect "$out" "${stamp}Connect returned 0\$"
expect "$out" "${stamp}Disconnect returned 0\$"
expect "$out" "${stamp}unloaded\$"
reject "$out" '^$'           # the plugin's double newlines are not doubled here
reject "$out" 'inputs 1 2'   # no lamp row into a file
reject "$out" 'warning'
# --seconds really waits: the stop comes no earlier than 0.2 s after the start.
awk '/time is up/ { s = $0; sub(/^\[ */, "", s); sub(/\].*/, "", s); at = s + 0; found = 1 }
     END { exit (found && at >= 0.2) ? 0 : 1 }' "$out" || fail "$what: stopped before 0.2 s"

expect "$out" "${stamp}module answered 1 of 1 polls\$"

# A poll without a state: the verdict says so and the exit status is 3.
export FAKE_PLUGIN_POLLS=ar
run 3 "fake_plugin.$ext" --seconds 0
expect "$out" "${stamp}module answered 1 of 2 polls\$"
expect "$out" "${stamp}1 of 2 polls: WSA error 10061, nothing listens on 127\.0\.0\.1:80, check Port\$"
reject "$err" '.'
export FAKE_PLUGIN_POLLS=o
run 3 "fake_plugin.$ext" --seconds 0
expect "$out" "${stamp}module answered 0 of 0 polls \(no poll ended before Disconnect"
unset FAKE_PLUGIN_POLLS

run 1 "fake_plugin_without_ring.$ext" --seconds 0
expect "$err" 'lacks the export Ring$'
reject "$out" 'Connect returned'

run 1 "absent_plugin.$ext" --seconds 0
expect "$err" "cannot load absent_plugin\\.$ext: "
if [ -n "$runner" ]; then
  # The two errors users meet most, in plain words (the system's text after them).
  expect "$err" "cannot load absent_plugin\\.dll: file not found \\(or a DLL it needs is missing\\); .*\\(error 126"
  notdll=$(mktemp -d)
  printf 'not a DLL\n' >"$notdll/text_file.dll"
  run 1 "$notdll/text_file.dll" --seconds 0
  expect "$err" "cannot load .*text_file\\.dll: not a 32-bit Windows DLL; .*\\(error 193"
  rm -rf "$notdll"
fi

# Ctrl-C (SIGINT; Wine turns it into the console's Ctrl-C event) and SIGTERM end
# the wait; the plugin is disconnected and unloaded.
signals="INT TERM"
[ -n "$runner" ] && signals=INT  # Wine itself dies of SIGTERM
for signal in $signals; do
  what="pinwatch-host fake_plugin.$ext (SIG$signal)"
  # Emptied here, before the start: the background shell's own truncation may come
  # after the first look, which would then find the last pass's line.
  : >"$out"
  : >"$err"
  $runner "$host" "fake_plugin.$ext" >"$out" 2>"$err" </dev/null &
  pid=$!
  i=0
  while ! grep -q 'connected; Ctrl-C disconnects' "$out" && [ $i -lt 3000 ]; do
    sleep 0.01
    i=$((i + 1))
  done
  kill -"$signal" "$pid"
  wait "$pid"
  got=$?
  sed -i 's/\r$//' "$out" "$err"
  [ "$got" -eq 0 ] || fail "$what: exit status $got, expected 0"
  expect "$out" "${stamp}stop requested: disconnecting\$"
  expect "$out" "${stamp}Disconnect returned 0\$"
  expect "$out" "${stamp}unloaded\$"
done

if [ -z "$runner" ]; then
  # On a terminal the inputs show as a row of lamps.
  if command -v script >/dev/null 2>&1; then
    what="pinwatch-host fake_plugin.so on a terminal"
    LC_ALL=C.UTF-8 script -qec "'$host' fake_plugin.$ext --seconds 0" /dev/null >"$out" 2>"$err" </dev/null
    expect "$out" 'inputs 1 2 3 4 5 6 7 8  ● ○ ● ○ ○ ● ○ ●  link up'
    expect "$out" 'inputs 1 2 3 4 5 6 7 8  - - - - - - - -  link down'
    what="pinwatch-host fake_plugin.so --quiet-lamps on a terminal"
    LC_ALL=C.UTF-8 script -qec "'$host' fake_plugin.$ext --seconds 0 --quiet-lamps" /dev/null >"$out" 2>"$err" </dev/null
    expect "$out" 'set fakeState = 165'
    reject "$out" 'inputs 1 2'
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all checks passed"
