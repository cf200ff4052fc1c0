#!/bin/sh
# The include-edge check: it passes on the project's own tree, and it names the
# file and line of an include that reaches upward or sideways in a small planted
# tree.
# Usage: check_include_layers_test.sh CHECK_SCRIPT SOURCE_ROOT
check=$1 source_root=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! out=$(sh "$check" "$source_root"); then
  echo "$out" >&2
  fail "the project's own tree breaks the layering"
fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/include/pinwatch" "$tree/src/base" "$tree/src/device" "$tree/src/settings" \
  "$tree/src/plugin"
printf '#pragma once\n' > "$tree/include/pinwatch/plugin_api.h"
printf '#include "pinwatch/plugin_api.h"\n' > "$tree/src/base/log.h"
printf '#include "base/log.h"\n#include <vector>\n' > "$tree/src/device/device.h"
printf '#include "device/device.h"\n#include "settings/settings.h"\n' > "$tree/src/plugin/plugin.h"
printf '#include "base/log.h"\n' > "$tree/src/settings/settings.h"
if ! out=$(sh "$check" "$tree"); then
  echo "$out" >&2
  fail "a tree whose edges all point down is refused"
fi

# expect_refused FILE LINE TEXT: plant TEXT as the only line of FILE and expect the
# check to name FILE:1.
expect_refused() {
  file=$1 text=$2
  saved=$(cat "$tree/$file")
  printf '%s\n' "$text" > "$tree/$file"
  if out=$(sh "$check" "$tree"); then
    fail "$file with '$text' passed the check"
  elif ! echo "$out" | grep -q "^$file:1: includes"; then
    echo "$out" >&2
    fail "$file with '$text' was refused without naming the file and line"
  fi
  printf '%s\n' "$saved" > "$tree/$file"
}
expect_refused src/device/device.h '#include "plugin/plugin.h"'        # upward
expect_refused src/device/device.h '#include "settings/settings.h"'    # sideways
expect_refused src/base/log.h '#include "device/device.h"'             # upward from base
expect_refused src/settings/settings.h '#include "../plugin/plugin.h"' # climbing out
expect_refused include/pinwatch/plugin_api.h '#include "base/log.h"'   # the ABI stands alone

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "include layering check: passed"
