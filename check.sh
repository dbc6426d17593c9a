#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer. Any failure or
# sanitizer report fails the run.
#
# Each configuration is built once. The ASan+UBSan build is also the plain run: it builds every
# program, test and benchmark (the benchmarks only to keep them compiling; their figures come from a
# plain build, see bench/timing/). It is unoptimised on purpose: with both sanitizers, -O2 triples the
# compile time of a test, and the suite is what it is there to run.
# Both configurations keep line tables only (-g1), enough for a sanitizer report to name file and line
# in every frame, and link with lld: full debug information and the default linker cost a sixth of
# the build and more than half of each link. bench/timing/check_phases.sh shows where the time goes.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)

# The configurations are CMakePresets.json's "asan" and "tsan" (with their sanitizer options).
run_preset() {  # run_preset NAME
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}
run_preset asan
run_preset tsan

# The Apple programs, compiled and linked for arm64 and x86_64 against each macOS SDK (skipped
# without an SDK, except under CI).
tests/apple/check_apple_build.sh
