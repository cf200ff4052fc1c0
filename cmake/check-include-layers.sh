#!/bin/sh
# Checks the project's include edges: every `#include "..."` of a file under src/
# must name its own layer or one beneath it, so dependencies point down only:
#   plugin -> device, publisher, settings -> base -> pinwatch (the plugin ABI)
# Prints each offending file, line and include, and exits 1 when there is any.
# Usage: check-include-layers.sh [SOURCE_ROOT]   (default: the repository root)
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

allowed() {  # allowed LAYER: the include prefixes that layer may use
  case $1 in
    pinwatch) echo "pinwatch" ;;
    base) echo "pinwatch base" ;;
    device | publisher | settings) echo "base $1" ;;
    plugin) echo "pinwatch base device publisher settings plugin" ;;
    *) echo "" ;;
  esac
}

violations=0
files=$(find include/pinwatch src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.rc' \) | sort)
for file in $files; do
  case $file in
    include/pinwatch/*) layer=pinwatch ;;
    src/*) layer=$(echo "$file" | cut -d/ -f2) ;;
  esac
  permitted=$(allowed "$layer")
  if [ -z "$permitted" ]; then
    echo "$file: not in a known layer (base, device, publisher, settings, plugin)"
    violations=$((violations + 1))
    continue
  fi
  # "#include "x/y.h"": take the first path component; a bare name or a path that
  # climbs out with ".." names no layer and is refused too.
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1 \2/' > /tmp/pinwatch-includes.$$
  while read -r line target; do
    first=${target%%/*}
    ok=0
    if [ "$first" != "$target" ]; then
      for layer_ok in $permitted; do
        [ "$first" = "$layer_ok" ] && ok=1
      done
    fi
    if [ $ok -eq 0 ]; then
      echo "$file:$line: includes \"$target\", but the $layer layer may include only: $permitted"
      violations=$((violations + 1))
    fi
  done < /tmp/pinwatch-includes.$$
  rm -f /tmp/pinwatch-includes.$$
done

if [ $violations -ne 0 ]; then
  echo "$violations include(s) break the layering"
  exit 1
fi
echo "include layering: all edges point down"
