#!/usr/bin/env bash
# Compiler and linker launcher (CMAKE_CXX_COMPILER_LAUNCHER, CMAKE_CXX_LINKER_LAUNCHER) that runs the
# command and appends "user system wall output" to $ORVO_CPU_LOG: the processor time of each object
# and link, which a busy machine inflates far less than its wall time. Used by check_phases.sh.
set -euo pipefail
output=unknown
previous=""
for arg in "$@"; do
  [ "$previous" = -o ] && output=$arg
  previous=$arg
done
exec /usr/bin/time -a -o "${ORVO_CPU_LOG:?}" -f "%U %S %e $PWD/$output" "$@"
