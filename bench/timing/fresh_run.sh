#!/usr/bin/env bash
# Times ./demo.sh or ./check.sh as a new user meets them: a copy of this tree with no build
# directory and no compiler cache. Prints the wall time to the job's first line (the demo's first
# "$ command" line, after its build), the whole run's wall time and its processor time (user + system,
# over every process it started), which a busy machine inflates far less than the wall time. The run's
# own output goes to ${TMPDIR:-/tmp}/fresh-run-demo.log or fresh-run-check.log.
#
#   bench/timing/fresh_run.sh demo|check
set -euo pipefail
what=${1:?usage: fresh_run.sh demo|check}
case $what in demo | check) ;; *) echo "usage: fresh_run.sh demo|check" >&2; exit 2 ;; esac
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
(cd "$source_dir" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$copy")
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
export CCACHE_DISABLE=1 ORVO_SIM_WORLD="$copy/world.json"
# The copy is in a temporary folder: the Apple build check finds the SDKs beside this tree instead.
export ORVO_MACOS_SDK_DIR="${ORVO_MACOS_SDK_DIR:-$source_dir/../shared/macos-sdk}"

start=$(date +%s.%N)
first=""
log=${TMPDIR:-/tmp}/fresh-run-$what.log
: >"$log"
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  if [ -z "$first" ] && [[ $line == '$ '* ]]; then
    first=$(date +%s.%N)
    printf '%s\n' "$line" >"$copy/first-line"
  fi
done < <(/usr/bin/time -f '%e %U %S' -o "$copy/time" "$copy/$what.sh" 2>&1)
read -r wall user system < <(tail -n 1 "$copy/time")
if grep -q "exited with non-zero status" "$copy/time"; then echo "$what.sh FAILED: $(head -n 1 "$copy/time")"; fi
echo "$what.sh from a fresh tree on $(nproc) cores, output in $log (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
if [ -n "$first" ]; then
  awk -v a="$start" -v b="$first" -v line="$(cat "$copy/first-line")" \
    'BEGIN { printf "  first job output after %.1f s: %s\n", b - a, line }'
fi
awk -v w="$wall" -v u="$user" -v s="$system" \
  'BEGIN { printf "  whole run: %.1f s wall, %.1f s processor time (user %.1f + system %.1f)\n", w, u + s, u, s }'
