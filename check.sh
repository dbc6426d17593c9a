#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer, and builds the
# programs for macOS beside them. Any failure or sanitizer report fails the run.
#
# Each configuration is built once. The ASan+UBSan build is also the plain run: it builds every
# program, test and benchmark (the benchmarks only to keep them compiling; their figures come from a
# plain build, see bench/timing/). It is unoptimised on purpose: with both sanitizers, -O2 triples the
# compile time of a test, and the suite is what it is there to run.
# Both configurations are compiled by clang, as the programs are on a Mac, keep line tables only
# (-g1), enough for a sanitizer report to name file and line in every frame, and link with lld.
# bench/timing/check_phases.sh shows where the time goes.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)

# The configurations are CMakePresets.json's "asan" and "tsan" (with their sanitizer options).
build_preset() {  # build_preset NAME
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}
test_preset() {  # test_preset NAME
  ctest --preset "$1" -j "$jobs"
}

build_preset asan
# The Apple programs, compiled and linked for arm64 and x86_64 against each macOS SDK (skipped
# without an SDK, except under CI). The check builds in its own trees and runs no tests, so it goes
# beside the tests at the lowest priority: it takes the processor time they leave while they wait on
# the programs they drive, and yields it whenever they need it.
# Job control gives it a process group of its own, so that a failure here stops its compilers too;
# not a session of its own, which would make the kernel share the processor between it and the
# tests evenly (autogroups), whatever its priority.
apple_log=$(mktemp)
set -m
nice -n 19 tests/apple/check_apple_build.sh >"$apple_log" 2>&1 &
set +m
apple_check=$!
trap 'kill -- -"$apple_check" 2>/dev/null || true; rm -f "$apple_log"' EXIT

test_preset asan
build_preset tsan
test_preset tsan

apple_status=0
wait "$apple_check" || apple_status=$?
cat "$apple_log"
exit "$apple_status"
