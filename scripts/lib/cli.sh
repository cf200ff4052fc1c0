# The command-line conventions shared by the scripts in scripts/ (sourced, not
# run): --help prints the script's header comment and exits 0; a mistake prints
# one line naming it, then the usage line, and exits 2, before anything is built
# or installed; JOBS sets the parallelism of builds and test runs.
#
# The sourcing script sets `usage` (its synopsis, e.g. "scripts/fuzz.sh [SECONDS]")
# and parses its arguments before it does anything else.

# The header comment of the running script: its lines from the second up to the
# first that is not a comment.
show_help() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
  exit 0
}

usage_error() {
  printf '%s: %s\nusage: %s\n' "scripts/$(basename "$0")" "$1" "$usage" >&2
  exit 2
}

# require_number WHAT TEXT MIN: TEXT is a whole number of at most nine digits, no
# less than MIN; otherwise a usage error naming WHAT.
require_number() {
  case "$2" in
    '' | *[!0-9]*) usage_error "$1 wants a whole number from $3 up, not '$2'" ;;
  esac
  if [ "${#2}" -gt 9 ] || [ "$((10#$2))" -lt "$3" ]; then
    usage_error "$1 wants a whole number from $3 up, not '$2'"
  fi
}

# option_value "$@": the value of the option in $1, given as "--name=VALUE" or as
# "--name VALUE"; sets `value`, and `shifted` to the number of arguments after $1
# that it used.
option_value() {
  case "$1" in
    *=*)
      value=${1#*=}
      shifted=0
      ;;
    *)
      [ $# -ge 2 ] || usage_error "$1 needs a value"
      value=$2
      shifted=1
      ;;
  esac
}

# Sets `jobs` from JOBS, or the number of processors when JOBS is unset.
read_jobs() {
  jobs=${JOBS:-$(nproc)}
  require_number JOBS "$jobs" 1
  jobs=$((10#$jobs))
}
