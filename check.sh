#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer. Any failure or
# sanitizer report fails the run.
#
# Each configuration is built once. The ASan+UBSan build is also the plain run: it builds every
# program, test and benchmark (the benchmarks only to keep them compiling; their figures come from a
# plain build, see bench/timing/). It is unoptimised on purpose: with both sanitizers, -O2 triples the
# compile time of a test, and the suite is what it is there to run.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)

build() {  # build DIR SANITIZE BUILD_TYPE TARGET [CMAKE OPTION...]
  local dir=$1 sanitize=$2 type=$3 target=$4
  shift 4
  cmake -S . -B "$dir" -G Ninja -DORVO_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87
build build-asan "address,undefined" Debug all -DORVO_BENCHMARKS=ON
ctest --test-dir build-asan --output-on-failure -j "$jobs"

export TSAN_OPTIONS=halt_on_error=1:exitcode=88:second_deadlock_stack=1
# -O1: enough for ThreadSanitizer to run at a sensible speed, and cheaper to compile than -O2.
build build-tsan thread RelWithDebInfo concurrency_tests -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG"
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency
