// The capture callback's cost per sample (convert the first channel into the ring, with its accounting)
// beside a plain copy of the same input bytes. Items processed = samples delivered.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "recorder/capture.h"

namespace {

std::vector<float> sine(std::size_t samples) {
  std::vector<float> values(samples);
  for (std::size_t i = 0; i < samples; ++i) values[i] = 0.8f * static_cast<float>(std::sin(i * 0.0575));
  return values;
}

// Keeps the ring from filling without a file: the consumer index follows the producer's.
void forget_stored_frames() { consumed.store(written.load()); }

void BM_CaptureCallback(benchmark::State& state) {
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  const auto channels = static_cast<std::uint32_t>(state.range(1));
  std::vector<float> input = sine(std::size_t(frames) * channels);
  orvo::platform::AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {channels, static_cast<std::uint32_t>(input.size() * sizeof(float)), input.data()};
  orvo::platform::AudioTimeStamp time{};
  time.mFlags = orvo::platform::kAudioTimeStampSampleTimeValid | orvo::platform::kAudioTimeStampHostTimeValid;
  for (auto _ : state) {
    capture(0, nullptr, &list, &time, nullptr, nullptr, nullptr);
    time.mSampleTime += frames;
    forget_stored_frames();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * sizeof(float));
}
BENCHMARK(BM_CaptureCallback)->ArgNames({"frames", "channels"})->Args({512, 1})->Args({512, 2})->Args({4096, 1});

// The floor: copying the first channel's float bytes as they are, with no conversion.
void BM_PlainCopy(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> input = sine(frames);
  std::vector<float> output(frames);
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), frames * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * frames * sizeof(float));
}
BENCHMARK(BM_PlainCopy)->ArgNames({"frames"})->Arg(512)->Arg(4096);

// The scalar conversion alone, for comparison with the callback's four-at-a-time path.
void BM_ScalarConversion(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> input = sine(frames);
  std::vector<std::int16_t> output(frames);
  for (auto _ : state) {
    for (std::size_t i = 0; i < frames; ++i) output[i] = convert_sample(input[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ScalarConversion)->ArgNames({"frames"})->Arg(512);

}  // namespace
