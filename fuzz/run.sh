#!/usr/bin/env bash
# usage: fuzz/run.sh <build dir> <seconds per target> <target>...
# Runs each libFuzzer target for the given wall-clock time on a working
# corpus kept in the build dir (seeded from fuzz/corpus/<target>; it carries
# over to the next run), then prints a summary:
# executions, coverage, corpus size and any crash input with its first
# report line. Exits 1 when a target found something.
set -uo pipefail
build="$1"; seconds="$2"; shift 2
here="$(cd "$(dirname "$0")" && pwd)"
out="$build/fuzz-runs"
mkdir -p "$out"
summary=()
failed=0
for t in "$@"; do
  bin="$build/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then echo "fuzz: no target $t" >&2; failed=1; continue; fi
  corpus="$out/corpus/$t"; artifacts="$out/artifacts/$t"; log="$out/$t.log"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $t for ${seconds}s (log $log)"
  # libFuzzer counts its time from the end of replaying the corpus, which
  # grows from run to run; an interrupt at the limit keeps the bound and
  # still prints the final figures.
  # shellcheck disable=SC2086
  timeout -s INT "$seconds" "$bin" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" ${FUZZ_ARGS:-} \
    "$corpus" "$here/corpus/$t" >"$log" 2>&1
  rc=$?
  [ "$rc" -eq 124 ] && rc=0
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*$')
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*$')
  corp=$(grep -o 'corp: [0-9]*' <<<"$last" | grep -o '[0-9]*$')
  result="ok"
  if [ "$rc" -ne 0 ]; then
    failed=1
    crash=$(ls -t "$artifacts" 2>/dev/null | head -1)
    why=$(grep -m1 -E '^==== fuzz property broken|SUMMARY:|ERROR: libFuzzer' "$log")
    result="FOUND $why; input $artifacts/$crash"
  fi
  summary+=("$(printf '%-10s execs %-9s cov %-6s ft %-7s corpus %-5s %s' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result")")
done
echo
echo "fuzz summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
