#!/bin/sh
# The module's dynamic symbol table holds exactly the exports that
# PINWATCH_FOR_EACH_EXPORT lists, whatever the build: nothing of the C++ runtime is
# exported from it, and no listed export is missing.
# Usage: exported_symbols.sh NM MODULE PLUGIN_API_H
nm=$1 module=$2 header=$3
expected=$(sed -n 's/^[ \t]*X(\([A-Za-z_][A-Za-z0-9_]*\)).*/\1/p' "$header" | sort)
actual=$("$nm" -D --defined-only "$module" | awk '{ print $NF }' | sort)
if [ "$expected" != "$actual" ]; then
  echo "FAIL: the exported symbols of $module differ from the list in $header" >&2
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
  exit 1
fi
count=$(echo "$actual" | wc -l)
if [ "$count" -ne 16 ]; then
  echo "FAIL: $count exported symbols, not the 16 exports" >&2
  exit 1
fi
echo "the 16 exports, as plugin_api.h lists them"
