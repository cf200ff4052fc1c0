#!/usr/bin/env bash
# The command lines of every script in scripts/ and of both tools, against one
# table: --help prints the usage on stdout and exits 0; an unknown option or a bad
# value prints, on stderr, one line that names it and one line of usage (scripts)
# or a pointer to --help (tools), and exits 2; a script does all this before it
# builds or installs anything. pinwatch-host's other exit statuses are rows too: 1
# for a file that does not load, 0 and 3 for a run whose polls all brought a state
# or not, with the verdict on stdout. Nothing here builds, installs or opens a
# socket: every build, install and Wine command a script could reach is a stub that
# records the call, and the only plugin a row loads is the fake one of the
# harness's tests (FAKE), which opens none.
#
# Usage: command_line_test.sh SOURCE_DIR HOST SIM VERSION FAKE [RUNNER]
#   HOST, SIM  pinwatch-host and pe08-sim; FAKE the fake plugin module; RUNNER runs
#              HOST (wine-run.sh for the .exe)
set -u
src=$1 host=$2 sim=$3 version=$4 fake=$5 runner=${6:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/stubs" "$work/cwd"
calls=$work/calls
for command in cmake ctest cpack make ninja gcc g++ clang clang++ apt-get apt dpkg dpkg-query \
  sudo wine wineboot wineserver unshare ip curl; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 97\n' "$command" "$calls" >"$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done

# The table: KIND | STATUS | ENV | PROGRAM | ARGUMENTS | PATTERN
#   KIND     row, or pending: a row the program does not pass yet (reported, not
#            checked; turn it into a row once it does)
#   ENV      NAME=VALUE set for the run, or -
#   PROGRAM  a script under scripts/, or HOST or SIM
#   PATTERN  an extended regular expression for a line of stdout (status 0 and
#            3) or for the first line of stderr (status 1 and 2); VERSION stands
#            for the project version
#   ARGUMENTS  FAKE stands for the fake plugin module
table=$(cat <<'ROWS'
row     | 0 | -         | scripts/coverage.sh     | --help                | ^Usage: scripts/coverage.sh \[--no-build\]
row     | 2 | -         | scripts/coverage.sh     | --gate 90             | ^scripts/coverage.sh: unknown option --gate$
row     | 2 | -         | scripts/coverage.sh     | src                   | ^scripts/coverage.sh: unexpected argument 'src'$
row     | 2 | JOBS=none | scripts/coverage.sh     |                       | ^scripts/coverage.sh: JOBS wants a whole number from 1 up, not 'none'$
row     | 0 | -         | scripts/demo.sh         | --help                | ^Usage: scripts/demo.sh \[--wine\]
row     | 0 | -         | scripts/demo.sh         | -h                    | ^Usage: scripts/demo.sh
row     | 2 | -         | scripts/demo.sh         | --speed 3             | ^scripts/demo.sh: unknown option --speed$
row     | 2 | -         | scripts/demo.sh         | --seconds abc         | ^scripts/demo.sh: --seconds wants a whole number from 1 up, not 'abc'$
row     | 2 | -         | scripts/demo.sh         | --wine --stop-after=x | ^scripts/demo.sh: --stop-after wants a whole number from 0 up, not 'x'$
row     | 2 | -         | scripts/demo.sh         | --seconds             | ^scripts/demo.sh: --seconds needs a value$
row     | 2 | JOBS=many | scripts/demo.sh         |                       | ^scripts/demo.sh: JOBS wants a whole number from 1 up, not 'many'$
row     | 0 | -         | scripts/fuzz.sh         | --help                | ^Usage: scripts/fuzz.sh \[SECONDS\]
row     | 2 | -         | scripts/fuzz.sh         | --runs 5              | ^scripts/fuzz.sh: unknown option --runs$
row     | 2 | -         | scripts/fuzz.sh         | 30s                   | ^scripts/fuzz.sh: SECONDS wants a whole number from 1 up, not '30s'$
row     | 2 | -         | scripts/fuzz.sh         | 0                     | ^scripts/fuzz.sh: SECONDS wants a whole number from 1 up, not '0'$
row     | 2 | -         | scripts/fuzz.sh         | 10 20                 | ^scripts/fuzz.sh: unexpected argument '20'$
row     | 0 | -         | scripts/mutate.sh       | --help                | ^Usage: scripts/mutate.sh \[options\]
row     | 2 | -         | scripts/mutate.sh       | --bogus               | ^scripts/mutate.sh: unknown option --bogus$
row     | 2 | -         | scripts/mutate.sh       | --jobs abc            | ^scripts/mutate.sh: --jobs wants a whole number from 1 up, not 'abc'$
row     | 2 | -         | scripts/mutate.sh       | --only                | ^scripts/mutate.sh: --only needs a value$
row     | 0 | -         | scripts/test.sh         | --help                | ^Usage: scripts/test.sh
row     | 0 | -         | scripts/test.sh         | -h                    | ^Usage: scripts/test.sh
row     | 2 | -         | scripts/test.sh         | --quick               | ^scripts/test.sh: unknown option --quick$
row     | 2 | -         | scripts/test.sh         | native                | ^scripts/test.sh: unexpected argument 'native'$
row     | 2 | JOBS=0    | scripts/test.sh         |                       | ^scripts/test.sh: JOBS wants a whole number from 1 up, not '0'$
row     | 0 | -         | scripts/install-deps.sh | --help                | ^Usage: scripts/install-deps.sh \[--native
row     | 2 | -         | scripts/install-deps.sh | --mingw               | ^scripts/install-deps.sh: unknown option --mingw$
row     | 2 | -         | scripts/install-deps.sh | --native --wine       | ^scripts/install-deps.sh: one of --native, --wine or --all, not '--native --wine'$
row     | 0 | -         | scripts/bench.sh        | --help                | ^Usage: scripts/bench.sh \[--native \| --wine\]
row     | 2 | -         | scripts/bench.sh        | --bogus               | ^scripts/bench.sh: unknown option --bogus$
row     | 2 | -         | scripts/bench.sh        | Stop                  | ^scripts/bench.sh: unexpected argument 'Stop'$
row     | 2 | -         | scripts/bench.sh        | --benchmark_filter Stop --bogus | ^scripts/bench.sh: unknown option --bogus$
row     | 2 | -         | scripts/bench.sh        | --benchmark_filter    | ^scripts/bench.sh: --benchmark_filter needs a value$
row     | 2 | -         | scripts/bench.sh        | --benchmark_filter=   | ^scripts/bench.sh: --benchmark_filter needs a value$
row     | 2 | -         | scripts/bench.sh        | --native --wine       | ^scripts/bench.sh: one of --native or --wine, not '--native --wine'$
row     | 2 | -         | scripts/bench.sh        | --benchmark_out x.json | ^scripts/bench.sh: --benchmark_out: the script chooses the output itself$
row     | 2 | JOBS=many | scripts/bench.sh        |                       | ^scripts/bench.sh: JOBS wants a whole number from 1 up, not 'many'$
row     | 0 | -         | HOST                    | --help                | ^usage: pinwatch-host PLUGIN
row     | 0 | -         | HOST                    | -h                    | ^usage: pinwatch-host PLUGIN
row     | 0 | -         | HOST                    | --version             | ^pinwatch-host VERSION$
row     | 2 | -         | HOST                    | --colour              | ^pinwatch-host: unknown option --colour$
row     | 2 | -         | HOST                    | absent.dll --seconds abc | ^pinwatch-host: --seconds takes a number from 0 to [0-9]+ \(up to 3 decimals\), not "abc"$
row     | 2 | -         | HOST                    | absent.dll --seconds= | ^pinwatch-host: --seconds needs a value$
row     | 2 | -         | HOST                    |                       | ^pinwatch-host: no plugin file given$
row     | 1 | -         | HOST                    | absent.dll --seconds 0 | ^pinwatch-host: cannot load absent\.dll: 
row     | 0 | FAKE_PLUGIN_POLLS=aa | HOST         | FAKE --seconds 0      | ^\[ *[0-9.]+\] module answered 2 of 2 polls$
row     | 3 | FAKE_PLUGIN_POLLS=ar | HOST         | FAKE --seconds 0      | ^\[ *[0-9.]+\] module answered 1 of 2 polls$
row     | 3 | FAKE_PLUGIN_POLLS=o  | HOST         | FAKE --seconds 0      | ^\[ *[0-9.]+\] module answered 0 of 0 polls 
row     | 0 | -         | SIM                     | --help                | ^Usage: pe08-sim \[OPTIONS\]
row     | 0 | -         | SIM                     | --version             | ^pe08-sim VERSION$
row     | 2 | -         | SIM                     | --colour              | ^pe08-sim: unknown option --colour$
row     | 2 | -         | SIM                     | --port abc            | ^pe08-sim: --port wants a number from 0 to 65535, not 'abc'$
row     | 2 | -         | SIM                     | --fault=flaky         | ^pe08-sim: unknown fault mode 'flaky'
ROWS
)

failures=0 checked=0 pending=0
trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$1"; }

while IFS='|' read -r kind status env program arguments pattern; do
  kind=$(trim "$kind") status=$(trim "$status") env=$(trim "$env")
  program=$(trim "$program") arguments=$(trim "$arguments") pattern=$(trim "$pattern")
  pattern=${pattern//VERSION/${version//./\\.}}
  what="$program $arguments"
  [ "$env" = - ] || what="$env $what"
  if [ "$kind" = pending ]; then
    echo "pending (not checked yet): $what"
    pending=$((pending + 1))
    continue
  fi
  read -r -a args <<<"$arguments"
  for i in "${!args[@]}"; do
    [ "${args[$i]}" = FAKE ] && args[$i]=$fake
  done
  environment=()
  [ "$env" = - ] || environment=("$env")
  : >"$calls"
  case "$program" in
    HOST) name=pinwatch-host command=($runner "$host") ;;
    SIM) name=pe08-sim command=("$sim") ;;
    *) name=$program command=(env PATH="$work/stubs:$PATH" bash "$src/$program") ;;
  esac
  (cd "$work/cwd" && env "${environment[@]}" timeout 60 "${command[@]}" "${args[@]}") \
    >"$work/out" 2>"$work/err" </dev/null
  got=$?
  # A Windows program ends its lines in CR LF.
  sed -i 's/\r$//' "$work/out" "$work/err"
  checked=$((checked + 1))

  problems=()
  [ "$got" -eq "$status" ] || problems+=("exit status $got, expected $status")
  if [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
    shown=$(cat "$work/out")
    [ -s "$work/err" ] && problems+=("wrote to stderr")
  elif [ "$status" -eq 1 ]; then
    shown=$(head -n 1 "$work/err")
  else
    shown=$(head -n 1 "$work/err")
    [ -s "$work/out" ] && problems+=("wrote to stdout")
    lines=$(wc -l <"$work/err")
    [ "$lines" -eq 2 ] || problems+=("$lines lines on stderr, expected the message and one more")
    second=$(sed -n 2p "$work/err")
    case "$program" in
      HOST | SIM) hint="^Try '$name --help' for more information\.$" ;;
      *) hint="^usage: $name( |$)" ;;
    esac
    grep -Eq -- "$hint" <<<"$second" || problems+=("second line is not /$hint/")
  fi
  grep -Eq -- "$pattern" <<<"$shown" || problems+=("no line /$pattern/")
  [ -s "$calls" ] && problems+=("ran before checking its arguments: $(tr '\n' ';' <"$calls")")

  if [ ${#problems[@]} -ne 0 ]; then
    failures=$((failures + 1))
    echo "FAIL: $what"
    printf '  %s\n' "${problems[@]}"
    echo "  --- stdout"; sed 's/^/  /' "$work/out"
    echo "  --- stderr"; sed 's/^/  /' "$work/err"
  fi
done <<<"$table"

# Every script has rows: a new one cannot slip past the conventions.
for script in "$src"/scripts/*.sh; do
  name=scripts/$(basename "$script")
  if ! grep -Eq "\| *${name//./\\.} *\|" <<<"$table"; then
    failures=$((failures + 1))
    echo "FAIL: $name has no rows in the table"
  fi
done

echo "$checked rows checked, $pending pending, $failures failed"
[ "$failures" -eq 0 ]
