#!/usr/bin/env bash
# Start-up benchmark: for the program and a bare WebKitGTK window, the time from
# process start to the page's first load, and the memory after 5 s idle (PSS of
# the process and all its descendants: the web view's helper processes).
# Goal: the program within 1.25x of the bare window on both.
# Usage: bench/startup/startup.sh [BUILD_DIR] [RUNS]   (build first: scripts/build)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
idle=${MOKUREN_BENCH_IDLE_SECS:-5}
program=$build/mokuren-ai-client
bare=$build/bench/bare_webkit_window
for exe in "$program" "$bare"; do
  [ -x "$exe" ] || { echo "missing $exe: run scripts/build first" >&2; exit 1; }
done

xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 140 180); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  done
  Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  export DISPLAY=":$display"
fi
work=$(mktemp -d)
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

descendants() {  # the pid and every process below it
  local all
  all=$(ps -e -o pid=,ppid=)
  local queue=("$1") out=()
  while [ ${#queue[@]} -gt 0 ]; do
    local p=${queue[0]}
    queue=("${queue[@]:1}")
    out+=("$p")
    while read -r child parent; do
      [ "$parent" = "$p" ] && queue+=("$child")
    done <<<"$all"
  done
  echo "${out[@]}"
}

pss_kib() {  # summed PSS of a process tree
  local total=0 kib
  for p in $(descendants "$1"); do
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

measure() {  # prints "load_ms pss_kib" for one start of $1
  local exe=$1 home
  home=$(mktemp -d -p "$work")
  local log=$home/stderr.log
  local start
  start=$(date +%s%N)
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    MOKUREN_REPORT_LOAD=1 "$exe" 2>"$log" >/dev/null &
  local pid=$!
  local mark=""
  for _ in $(seq 1 600); do
    mark=$(awk '/^mokuren-load-finished / {print $2; exit}' "$log")
    [ -n "$mark" ] && break
    sleep 0.05
  done
  if [ -z "$mark" ]; then
    kill "$pid" 2>/dev/null || true
    echo "no load mark from $exe" >&2
    return 1
  fi
  sleep "$idle"
  local pss
  pss=$(pss_kib "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$(( (mark - start) / 1000000 )) $pss"
}

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2] + v[NR/2+1]) / 2)}'; }

declare -A load pss
for name in bare program; do
  exe=$bare
  [ "$name" = program ] && exe=$program
  loads=() mems=()
  for i in $(seq 1 "$runs"); do
    read -r l m < <(measure "$exe")
    loads+=("$l") mems+=("$m")
    echo "$name run $i: load ${l} ms, PSS $((m / 1024)) MiB"
  done
  load[$name]=$(printf '%s\n' "${loads[@]}" | median)
  pss[$name]=$(printf '%s\n' "${mems[@]}" | median)
done

echo
printf '%-10s %12s %12s\n' "" "load (ms)" "PSS (MiB)"
for name in bare program; do
  printf '%-10s %12s %12s\n' "$name" "${load[$name]}" "$((pss[$name] / 1024))"
done
awk -v lp="${load[program]}" -v lb="${load[bare]}" -v mp="${pss[program]}" -v mb="${pss[bare]}" 'BEGIN {
  rl = lp / (lb > 0 ? lb : 1); rm = mp / (mb > 0 ? mb : 1);
  printf "ratio      %12.2f %12.2f   (goal: both <= 1.25)\n", rl, rm;
  exit (rl <= 1.25 && rm <= 1.25) ? 0 : 3 }'
