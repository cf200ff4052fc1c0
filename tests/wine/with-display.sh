#!/bin/sh
# Runs a command with a virtual display of its own: Xvfb on a free display number
# (Xvfb picks it: -displayfd), passed on in DISPLAY, and stopped by its pid at the
# end. Run it inside the Wine run's loopback-only namespace, as every Wine test is.
#
# The command may ask for a screenshot: it writes the geometry to crop
# (WIDTHxHEIGHT+X+Y) into the file shot.req of the folder PINWATCH_SHOT_DIR (a Unix
# path); the picture of the display, cut to it, is written to SHOT as a PNG, and then
# shot.done holds the status of xwd | convert. Windows programs under Wine cannot run
# xwd themselves.
# Usage: with-display.sh SHOT COMMAND...
shot=$1
shift
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests needs no display
esac
for tool in Xvfb xwd convert; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps.sh --wine installs xvfb, x11-apps and imagemagick)" >&2
    exit 77
  fi
done
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
helper=
stop() {
  [ -n "$helper" ] && kill "$helper" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 1000 ] && kill -0 "$xvfb" 2>/dev/null; do
  sleep 0.01
  i=$((i + 1))
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=:$(cat "$dir/display")
export DISPLAY
mkdir "$dir/shots"
(
  while [ -d "$dir/shots" ]; do
    if [ -f "$dir/shots/shot.req" ]; then
      geometry=$(cat "$dir/shots/shot.req")
      rm -f "$dir/shots/shot.req"
      xwd -root -display "$DISPLAY" | convert xwd:- -crop "$geometry" +repage "$shot"
      echo $? >"$dir/shots/shot.part" && mv "$dir/shots/shot.part" "$dir/shots/shot.done"
    fi
    sleep 0.05
  done
) &
helper=$!
PINWATCH_SHOT_DIR=$dir/shots
export PINWATCH_SHOT_DIR
"$@"
