#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan, coverage on every library) in build-fuzz/ and
# runs them one after another, each for the same time, then prints per target the executions, the
# coverage libFuzzer reached (cov: edges, ft: features) and the findings.
#
#   tests/fuzz/run_fuzzers.sh [SECONDS_PER_TARGET [TARGET...]]     (default: 180 s, every target)
#
# Each target starts from its seed corpus and earlier findings (tests/fuzz/corpus/<what>,
# tests/fuzz/findings/<what>) and keeps what it learns in build-fuzz/fuzz-runs/<what>/corpus, so a
# later run goes on from there. An input that breaks a property or crashes lands in
# build-fuzz/fuzz-runs/<what>/findings/ (libFuzzer stops that target at its first finding); once the
# fault is fixed, copy it into tests/fuzz/findings/<what>/, where every build replays it. The log of
# each run is build-fuzz/fuzz-runs/<what>/log. Exits with 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-180}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(lease-request meeting-code world-file scenario arguments json-report)
fi

# -O1, as fuzzing builds usually are: nearly the speed of -O2 at a fraction of its compile time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DORVO_FUZZ=ON -DORVO_SANITIZE=address,undefined \
  -DORVO_BENCHMARKS=OFF -DORVO_PRECOMPILED_HEADERS=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz-}" -j "${ORVO_FUZZ_BUILD_JOBS:-2}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
summary=()
found=0
for what in "${targets[@]}"; do
  run=build-fuzz/fuzz-runs/$what
  mkdir -p "$run/corpus" "$run/findings"
  seeds=(tests/fuzz/corpus/"$what")
  [ -d tests/fuzz/findings/"$what" ] && seeds+=(tests/fuzz/findings/"$what")
  echo "fuzz-$what: ${seconds} s"
  status=0
  build-fuzz/bin/fuzz-"$what" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run/findings/" "$run/corpus" "${seeds[@]}" >"$run/log" 2>&1 || status=$?
  # The last progress line: "#EXECS DONE cov: N ft: N corp: N/Nb ..." (or the last one before a finding).
  progress=$(grep -E '^#[0-9]+' "$run/log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$progress")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$progress")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$progress")
  findings=$(find "$run/findings" -type f | wc -l)
  [ "$status" -ne 0 ] || [ "$findings" -ne 0 ] && found=1
  summary+=("$(printf '%-14s %12s %8s %8s %8s %9s %7s' "$what" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$findings" "$status")")
done

printf '%-14s %12s %8s %8s %8s %9s %7s\n' target executions cov ft corpus findings status
printf '%s\n' "${summary[@]}"
exit "$found"
