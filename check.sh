#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first a plain build, then the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the concurrency tests under ThreadSanitizer.
# Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)

build() {  # build DIR SANITIZE BUILD_TYPE [TARGET]
  cmake -S . -B "$1" -G Ninja -DORVO_SANITIZE="$2" -DCMAKE_BUILD_TYPE="$3" >/dev/null
  cmake --build "$1" -j "$jobs" ${4:+--target "$4"}
}

build build "" RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87
build build-asan "address,undefined" Debug
ctest --test-dir build-asan --output-on-failure -j "$jobs"

export TSAN_OPTIONS=halt_on_error=1:exitcode=88:second_deadlock_stack=1
build build-tsan thread RelWithDebInfo concurrency_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency

# The Apple build, compiled and its platform calls checked against the macOS SDK (skipped without
# an SDK, except under CI).
tests/apple/check_apple_build.sh
