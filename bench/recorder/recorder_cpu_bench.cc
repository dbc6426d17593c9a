// The recorder's processor time while it records 48 kHz stereo from the simulated microphone for
// three seconds, beside that of cadence_baseline, a program that does nothing but wake at the same
// cadence for as long. Both run in the same benchmark run, so a busy machine weighs on both alike.
//
// Counters, per run: recorder_cpu_ms and baseline_cpu_ms (user + system, every thread), and their
// ratio.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "tests/recorder/recorder_e2e_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kSeconds = 3;

double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

bool run_baseline() {
  return orvo::test::runProcess(orvo::test::binaryPath("cadence_baseline"), {std::to_string(kSeconds)}).exitStatus == 0;
}

bool run_recorder() {
  const orvo::test::TestWorld world(orvo::test::machine_with_microphone());
  const orvo::test::RecordingFiles files;
  const auto result = orvo::test::runProcess(orvo::test::binaryPath("orvo-demo-recorder"),
                                             orvo::test::recorder_args(files, std::to_string(kSeconds)),
                                             world.environment());
  return result.exitStatus == 0;
}

void BM_RecorderCpuBesideCadenceBaseline(benchmark::State& state) {
  double recorder_ms = 0, baseline_ms = 0;
  bool recorded = true;
  for (auto _ : state) {
    double before = children_cpu_ms();
    recorded = run_recorder() && recorded;
    recorder_ms += children_cpu_ms() - before;
    before = children_cpu_ms();
    recorded = run_baseline() && recorded;
    baseline_ms += children_cpu_ms() - before;
  }
  const double runs = double(state.iterations());
  state.counters["recorder_cpu_ms"] = recorder_ms / runs;
  state.counters["baseline_cpu_ms"] = baseline_ms / runs;
  state.counters["ratio"] = baseline_ms > 0 ? recorder_ms / baseline_ms : 0;
  state.counters["both_ran"] = recorded ? 1 : 0;
}
BENCHMARK(BM_RecorderCpuBesideCadenceBaseline)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
