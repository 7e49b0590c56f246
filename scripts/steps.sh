# Sourced by ./run and ./test. step NAME ADVICE COMMAND...: runs COMMAND;
# when it fails, says in one line which step failed and what to do (unless
# ADVICE is empty because the command says so itself) and exits with its
# status.
step() {
  local name=$1 advice=$2
  shift 2
  local status=0
  "$@" || status=$?
  [ "$status" -eq 0 ] && return 0
  if [ -n "$advice" ]; then
    echo "./${0##*/}: the $name step failed; $advice" >&2
  fi
  exit "$status"
}
