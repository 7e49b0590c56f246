#!/usr/bin/env bash
# Whole processes under /usr/bin/time -v on a generated library of TASKS
# live tasks (and about as many archived): one create through
# `zorvil-api --stdio` against `task add` of Debian's taskwarrior on as many
# pending tasks, alternated in one run, unpinned and both pinned to one
# core; then one meta, snapshot and open-list request each, and what the
# HTTP server keeps after 50 snapshots and after 10 idle seconds. Each
# figure is the median of RUNS processes; ratios are of this one run.
#
# The generator does not write lines as the engine does (it escapes the
# dash of each title, for one), so the first create rewrites every line of
# the live file and journals the files as they were. The "own file" rows
# start instead from the library and journal one create left: a create
# over a file the engine wrote, as every later write is.
#
#   bench/process.sh [BUILD_DIR]   (TASKS=10000 RUNS=7 CORE=3 PORT=47311)
#
# ROWS=reads leaves the create rows out: at 100,000 tasks the peer's adds
# alone take minutes. ROWS=creates runs the create rows alone.
#
# ENGINE names another engine binary; ENGINE_ENV holds settings for the
# engine's processes alone, as in ENGINE_ENV=MALLOC_CONF=narenas:4 (the
# linked jemalloc's settings) or, in a build with glibc's allocator,
# ENGINE_ENV=MALLOC_ARENA_MAX=2. Without taskwarrior installed the peer's
# columns are left out.
set -euo pipefail

build=${1:-build}
tasks=${TASKS:-10000}
runs=${RUNS:-7}
rows=${ROWS:-all}
core=${CORE:-3}
port=${PORT:-47311}
engine=${ENGINE:-$build/engine/main/zorvil-api}
read -r -a engine_env <<<"${ENGINE_ENV:-}"
make_library=$build/bench/make_library
for b in "$engine" "$make_library" /usr/bin/time; do
  [ -x "$b" ] || { echo "process.sh: $b is missing" >&2; exit 1; }
done
engine=$(realpath "$engine")

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvil-process.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/lib.orig" "$work/state" "$work/tw.orig"
"$make_library" "$tasks" "$work/lib.orig" >/dev/null
lib_bytes=$(cat "$work/lib.orig"/*.jsonl | wc -c)

peer=false
if command -v task >/dev/null; then
  peer=true
  # taskwarrior's own data file of as many pending tasks.
  awk -v n="$tasks" 'BEGIN {
    for (i = 0; i < n; i++) {
      printf "[description:\"Task %d review the quarterly figures with the team\" entry:\"1714557600\" modified:\"1714557600\" project:\"Area%d\" status:\"pending\" tags:\"work,t%d\" uuid:\"%08x-0000-4000-8000-%012x\"]\n", i, i % 7, i % 17, i, i
    }
  }' >"$work/tw.orig/pending.data"
  : >"$work/tw.orig/completed.data"
  printf 'data.location=%s\nconfirmation=off\nverbose=nothing\nhooks=off\nnews.version=2.6.0\n' \
    "$work/tw" >"$work/taskrc"
fi

export ZORVIL_DIR=$work/lib XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
export HOME=$work

# Back to the generated library (or, with `own`, to what one create made
# of it) with a fresh peer.
reset() {
  rm -rf "$work/lib" "$work/state" "$work/tw"
  if [ "${1:-}" = own ]; then
    cp -r "$work/lib.own" "$work/lib"
    cp -r "$work/state.own" "$work/state"
  else
    cp -r "$work/lib.orig" "$work/lib"
    mkdir -p "$work/state"
  fi
  $peer && cp -r "$work/tw.orig" "$work/tw"
  return 0
}

# Runs the command under /usr/bin/time -v and prints
# "wall_ms cpu_ms peak_kib".
measure() {
  local out=$work/time.out
  /usr/bin/time -v -o "$out" "$@" >/dev/null
  awk '
    /Elapsed \(wall clock\)/ {
      n = split($NF, p, ":"); w = 0
      for (i = 1; i <= n; i++) w = w * 60 + p[i]
    }
    /User time/ { u = $NF }
    /System time/ { s = $NF }
    /Maximum resident/ { m = $NF }
    END { printf "%.1f %.1f %d\n", w * 1000, (u + s) * 1000, m }' "$out"
}

request() {  # one request line into a fresh engine
  printf '%s\n' "$1" | measure "${pin[@]}" env "${engine_env[@]}" "$engine" --stdio
}
create_line='{"method":"POST","path":"/api/v1/tasks","body":{"title":"Call the plumber","priority":"A"}}'

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Alternates the engine's create and the peer's add, RUNS times each; the
# second argument is reset's.
compare_create() {
  local label=$1 from=${2:-}
  : >"$work/z" ; : >"$work/t"
  for _ in $(seq "$runs"); do
    reset "$from"
    request "$create_line" >>"$work/z"
    if $peer; then
      measure "${pin[@]}" task rc:"$work/taskrc" add "Call the plumber" \
        priority:H >>"$work/t"
    fi
  done
  local zw zc zm tw tc tm
  zw=$(cut -d' ' -f1 "$work/z" | median); zc=$(cut -d' ' -f2 "$work/z" | median)
  zm=$(cut -d' ' -f3 "$work/z" | median)
  if $peer; then
    tw=$(cut -d' ' -f1 "$work/t" | median); tc=$(cut -d' ' -f2 "$work/t" | median)
    tm=$(cut -d' ' -f3 "$work/t" | median)
    awk -v l="$label" -v zw="$zw" -v zc="$zc" -v zm="$zm" -v tw="$tw" \
      -v tc="$tc" -v tm="$tm" 'BEGIN {
      printf "%-18s wall %7.1f ms  cpu %7.1f ms  peak %7.1f MiB | task add: wall %6.1f  cpu %6.1f  peak %6.1f MiB | ratio wall %.2f cpu %.2f peak %.2f\n",
        l, zw, zc, zm / 1024, tw, tc, tm / 1024, zw / tw, zc / tc, zm / tm }'
  else
    awk -v l="$label" -v zw="$zw" -v zc="$zc" -v zm="$zm" 'BEGIN {
      printf "%-18s wall %7.1f ms  cpu %7.1f ms  peak %7.1f MiB\n", l, zw, zc, zm / 1024 }'
  fi
}

one_request() {
  local label=$1 line=$2
  : >"$work/z"
  for _ in $(seq "$runs"); do
    reset
    request "$line" >>"$work/z"
  done
  local w c m
  w=$(cut -d' ' -f1 "$work/z" | median); c=$(cut -d' ' -f2 "$work/z" | median)
  m=$(cut -d' ' -f3 "$work/z" | median)
  awk -v l="$label" -v b="$lib_bytes" -v w="$w" -v c="$c" -v m="$m" 'BEGIN {
    printf "%-18s wall %7.1f ms  cpu %7.1f ms (%.2fx wall)  peak %7.1f MiB (%.1fx the files)\n",
      l, w, c, c / w, m / 1024, m * 1024 / b }'
}

echo "process.sh: $tasks tasks, $(numfmt --to=iec "$lib_bytes")B of files, $runs runs${ENGINE_ENV:+, $ENGINE_ENV}; $(uptime)"
pin=()
if [ "$rows" != reads ]; then
  # The library and journal one create leaves, for the "own file" rows.
  reset
  request "$create_line" >/dev/null
  mv "$work/lib" "$work/lib.own"
  mv "$work/state" "$work/state.own"
  compare_create "create"
  compare_create "create, own file" own
  pin=(taskset -c "$core")
  compare_create "create, one core"
  compare_create "own file, one core" own
  pin=()
fi
[ "$rows" = creates ] && exit 0
one_request "meta" '{"method":"GET","path":"/api/v1/meta"}'
one_request "snapshot" '{"method":"GET","path":"/api/v1/snapshot"}'
one_request "open list" '{"method":"GET","path":"/api/v1/tasks?scope=open"}'

# The HTTP server's resident memory after 50 snapshots, then idle.
reset
env "${engine_env[@]}" "$engine" --port "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$port/api/v1/meta" >/dev/null && break
  sleep 0.1
done
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/v1/snapshot"
done
# KiB of $1 (VmRSS, RssAnon or RssFile) from the server's status.
rss() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$server/status"; }
busy=$(rss VmRSS)
sleep 10
idle10=$(rss VmRSS)
# The idle memory's heap and stacks apart from the mapped code and files.
anon10=$(rss RssAnon)
file10=$(rss RssFile)
sleep 2
idle12=$(rss VmRSS)
kill "$server"; wait "$server" 2>/dev/null || true
server=""
awk -v a="$busy" -v b="$idle10" -v c="$idle12" -v f="$lib_bytes" \
  -v an="$anon10" -v fi="$file10" 'BEGIN {
  printf "server kept        after 50 snapshots %.1f MiB (%.2fx the files); idle 10 s %.1f MiB (%.2fx: anonymous %.1f, mapped files %.1f); idle 12 s %.1f MiB (%.2fx)\n",
    a / 1024, a * 1024 / f, b / 1024, b * 1024 / f, an / 1024, fi / 1024,
    c / 1024, c * 1024 / f }'
