#!/bin/sh
# The install rules and the release ZIP made from them: `cmake --install` puts
# exactly the plugin, pinwatch-host, the settings window (Windows), the sample
# settings, the user guide with the window's picture, the licence and the change
# log into one folder; CPack packs the same files under a
# single top folder named like the ZIP; the text files carry the platform's line
# ends (CR LF in the Windows package) and otherwise read as in the source tree.
# Builds nothing: it packs what the build made.
#
# Usage: package_test.sh SOURCE_DIR BUILD_DIR PLUGIN HOST SETTINGS_WINDOW|- PACKAGE_NAME crlf|lf
#          CMAKE CPACK
set -u
src=$1 build=$2 plugin=$3 host=$4 window=$5 package=$6 newline=$7 cmake=$8 cpack=$9
programs="$plugin $host"
[ "$window" = - ] || programs="$programs $window"
picture=settings-window.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

texts="Pinwatch.cfg README.txt LICENSE.txt CHANGELOG.txt"
names=
for program in $programs; do names="$names $(basename "$program")"; done
expected=$(printf '%s\n' $names $picture $texts | sort)

# check_folder DIR WHAT: DIR holds exactly the release files, as built and as written.
check_folder() {
  dir=$1 what=$2
  found=$(cd "$dir" && find . -type f | sed 's|^\./||' | sort)
  [ "$found" = "$expected" ] || fail "$what holds
$found
expected
$expected"
  for program in $programs; do
    cmp -s "$program" "$dir/$(basename "$program")" || fail "$what: $(basename "$program") differs from the build's"
  done
  cmp -s "$src/packaging/$picture" "$dir/$picture" || fail "$what: $picture differs from packaging/$picture"
  for text in $texts; do
    file=$dir/$text
    [ -f "$file" ] || continue
    case $text in
      LICENSE.txt) source=$src/LICENSE ;;
      CHANGELOG.txt) source=$src/CHANGELOG.md ;;
      *) source=$src/packaging/$text ;;
    esac
    # Every line ends in CR LF (crlf) or in a bare LF (lf), the last one included.
    lines=$(awk 'END { print NR }' "$file")
    crs=$(awk '/\r$/ { n++ } END { print n + 0 }' "$file")
    if [ "$newline" = crlf ]; then
      [ "$lines" -gt 0 ] && [ "$crs" -eq "$lines" ] || fail "$what: $text has $crs of $lines lines in CR LF"
    else
      [ "$crs" -eq 0 ] || fail "$what: $text has $crs lines in CR LF"
    fi
    [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "$what: $text does not end in a line end"
    tr -d '\r' <"$file" >"$work/text"
    tr -d '\r' <"$source" >"$work/source"
    cmp -s "$work/text" "$work/source" || fail "$what: $text does not read as $source"
  done
}

# cmake --install into a fresh folder.
if "$cmake" --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1; then
  check_folder "$work/installed" "cmake --install"
else
  fail "cmake --install failed:"
  cat "$work/install.log"
fi

# The ZIP that release-zip makes, here into a folder of the test's own.
if "$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
  zip=$work/package/$package.zip
  if [ -f "$zip" ]; then
    entries=$("$cmake" -E tar tf "$zip" | grep -v '/$' | sort)
    outside=$(printf '%s\n' "$entries" | grep -v "^$package/" || true)
    [ -z "$outside" ] || fail "$package.zip has entries outside its top folder $package/: $outside"
    mkdir "$work/unpacked"
    (cd "$work/unpacked" && "$cmake" -E tar xf "$zip") || fail "cannot unpack $package.zip"
    check_folder "$work/unpacked/$package" "$package.zip"
  else
    fail "cpack made no $package.zip:"
    ls "$work/package"
  fi
else
  fail "cpack failed:"
  cat "$work/cpack.log"
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "install folder and $package.zip hold the release files"
