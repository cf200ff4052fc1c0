#!/bin/sh
# Runs a command beside a Unix helper that makes FIFOs and symbolic links for it. A
# Windows program under Wine cannot make either, and Wine starts a Unix program from
# it unreliably (at times the start spins without end). The helper watches a folder,
# passed in PINWATCH_UNIX_HELPER_DIR (a Unix path): a request is a file NAME.req of
# three lines (mkfifo PATH, symlink TARGET LINK or remove PATH); once it is carried out the
# helper writes the status to NAME.done. Usage: with-unix-helper.sh COMMAND...
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
dir=$(mktemp -d)
(
  while [ -d "$dir" ]; do
    for request in "$dir"/*.req; do
      [ -f "$request" ] || continue
      op='' first='' second=''
      { read -r op; read -r first; read -r second; } <"$request"
      case $op in
        mkfifo) mkfifo -- "$first" ;;
        symlink) ln -s -- "$first" "$second" ;;
        remove) rm -f -- "$first" ;;
        *) false ;;
      esac
      status=$?
      base=${request%.req}
      rm -f "$request"
      echo "$status" >"$base.part" && mv "$base.part" "$base.done"
    done
    sleep 0.02
  done
) &
helper=$!
trap 'rm -rf "$dir"; wait $helper 2>/dev/null' EXIT INT TERM
PINWATCH_UNIX_HELPER_DIR=$dir
export PINWATCH_UNIX_HELPER_DIR
"$@"
