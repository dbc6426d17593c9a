#include "recorder/capture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/audio_hardware.h"
#include "recorder/positioned_write.h"
#include "recorder/wav_header.h"

using orvo::platform::AudioBufferList;
using orvo::platform::AudioObjectID;
using orvo::platform::AudioObjectPropertyAddress;
using orvo::platform::AudioTimeStamp;
using orvo::platform::OSStatus;

std::int16_t ring[ring_frames];

std::atomic<std::uint64_t> written{0};
std::atomic<std::uint64_t> consumed{0};
std::atomic<std::uint64_t> callbacks{0};
std::atomic<std::uint64_t> dropped{0};
std::atomic<std::uint64_t> discontinuities{0};
std::atomic<std::uint64_t> last_sample{0};
std::atomic<std::uint64_t> last_host{0};

double expected_sample = -1.0;

orvo::platform::AudioStreamBasicDescription format{};

std::atomic<int> stop_requested{0};

namespace {

constexpr const char* device_name = "ORVO Microphone";

struct free_deleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

#if defined(__SSE2__)
// Four samples at a time, with exactly the results of convert_sample: non-finite lanes become 0, the rest
// are clamped to [-1, 1] and scaled with truncation, and lanes at or below -1 take -32768.
void convert_four(std::int16_t* destination, __m128 x) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  const __m128 finite = _mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())));
  const __m128 clamped = _mm_min_ps(_mm_max_ps(finite, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
  __m128i scaled = _mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(32767.0f)));
  const __m128i full_negative = _mm_castps_si128(_mm_cmple_ps(finite, _mm_set1_ps(-1.0f)));
  scaled = _mm_or_si128(_mm_andnot_si128(full_negative, scaled), _mm_and_si128(full_negative, _mm_set1_epi32(-32768)));
  // x86 is little-endian, so the packed lanes are already in file order.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_packs_epi32(scaled, scaled));
}
#endif

// Converts the first channel of count frames of channels interleaved floats into destination. Mono and
// stereo, the common layouts, go four frames at a time.
void convert_run(std::int16_t* destination, const float* source, std::uint32_t channels, std::uint32_t count) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  if (channels == 1) {
    for (; i + 4 <= count; i += 4) convert_four(destination + i, _mm_loadu_ps(source + i));
  } else if (channels == 2) {
    for (; i + 4 <= count; i += 4) {
      const __m128 frames_01 = _mm_loadu_ps(source + 2 * std::size_t(i));
      const __m128 frames_23 = _mm_loadu_ps(source + 2 * std::size_t(i) + 4);
      convert_four(destination + i, _mm_shuffle_ps(frames_01, frames_23, _MM_SHUFFLE(2, 0, 2, 0)));
    }
  }
#endif
  for (; i < count; ++i) destination[i] = little_endian_sample(convert_sample(source[std::size_t(i) * channels]));
}

// The sample time truncated to an integer; a negative or unrepresentable one (which no device should
// report) gives 0 rather than an undefined conversion.
std::uint64_t sample_time_ticks(double sample_time) {
  return sample_time >= 0.0 && sample_time < 18446744073709551616.0 ? static_cast<std::uint64_t>(sample_time) : 0;
}

// Cuts the file back to length after a write that left half a sample, so that nothing appended later
// lands a byte out of place. Keeps the failed write's errno. Should the cut fail too, the next drain
// still writes from length on and covers the stray byte.
void cut_back_to(int fd, off_t length) {
  const int error = errno;
  (void)ftruncate(fd, length);
  errno = error;
}

}  // namespace

AudioObjectID find_device(OSStatus* status) {
  auto& hardware = orvo::platform::audioHardware();
  const AudioObjectPropertyAddress devices_address{orvo::platform::kAudioHardwarePropertyDevices,
                                                   orvo::platform::kAudioObjectPropertyScopeGlobal,
                                                   orvo::platform::kAudioObjectPropertyElementMain};
  std::uint32_t size = 0;
  *status = hardware.getPropertyDataSize(orvo::platform::kAudioObjectSystemObject, devices_address, &size);
  if (*status != 0) return 0;

  // malloc(0) may legitimately return null; one byte keeps "out of memory" unambiguous.
  std::unique_ptr<void, free_deleter> buffer(std::malloc(size > 0 ? size : 1));
  if (!buffer) {
    *status = 12;  // ENOMEM
    return 0;
  }
  *status = hardware.getPropertyData(orvo::platform::kAudioObjectSystemObject, devices_address, &size, buffer.get());
  if (*status != 0) return 0;

  const auto* ids = static_cast<const AudioObjectID*>(buffer.get());
  const AudioObjectPropertyAddress name_address{orvo::platform::kAudioObjectPropertyName,
                                                orvo::platform::kAudioObjectPropertyScopeGlobal,
                                                orvo::platform::kAudioObjectPropertyElementMain};
  AudioObjectID found = 0;
  // No early exit: with two devices of that name, the later one in the list wins.
  for (std::uint32_t i = 0; i < size / sizeof(AudioObjectID); ++i) {
    orvo::platform::StringReference name;
    if (hardware.getStringPropertyData(ids[i], name_address, &name) == 0 && name && *name == device_name) {
      found = ids[i];
    }
  }
  return found;
}

OSStatus capture(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input_data,
                 const AudioTimeStamp* input_time, AudioBufferList*, const AudioTimeStamp*, void*) {
  if (input_data == nullptr || input_data->mNumberBuffers == 0 || input_data->mBuffers[0].mData == nullptr ||
      input_data->mBuffers[0].mNumberChannels == 0) {
    return 0;
  }
  const auto& buffer = input_data->mBuffers[0];
  const std::uint32_t channels = buffer.mNumberChannels;
  const std::uint32_t frames = (buffer.mDataByteSize / 4u) / channels;

  if (input_time != nullptr) {
    if (input_time->mFlags & orvo::platform::kAudioTimeStampSampleTimeValid) {
      if (expected_sample >= 0.0 && std::fabs(input_time->mSampleTime - expected_sample) > 0.5) {
        discontinuities.fetch_add(1);
      }
      expected_sample = input_time->mSampleTime + frames;
      last_sample.store(sample_time_ticks(input_time->mSampleTime));
    }
    if (input_time->mFlags & orvo::platform::kAudioTimeStampHostTimeValid) last_host.store(input_time->mHostTime);
  }

  const std::uint64_t w = written.load(std::memory_order_relaxed);  // this thread is its only writer
  const std::uint64_t c = consumed.load(std::memory_order_acquire);
  const std::uint64_t room = ring_frames - (w - c);
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, room));

  const auto* samples = static_cast<const float*>(buffer.mData);
  const std::uint64_t start = w & ring_mask;
  const auto before_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, ring_frames - start));
  convert_run(ring + start, samples, channels, before_end);
  convert_run(ring, samples + std::size_t(before_end) * channels, channels, n - before_end);

  written.store(w + n, std::memory_order_release);
  dropped.fetch_add(frames - n);
  callbacks.fetch_add(1);
  return 0;
}

int drain(int fd, std::uint32_t* frames_in_file) {
  std::uint64_t c = consumed.load(std::memory_order_relaxed);  // this thread is its only writer
  const std::uint64_t w = written.load(std::memory_order_acquire);
  while (c < w) {
    const std::uint64_t position = c & ring_mask;
    const std::size_t k = std::min<std::uint64_t>(ring_frames - position, w - c);
    const off_t at = wav_header_size + 2 * off_t(*frames_in_file);
    const std::size_t done = write_at(fd, ring + position, 2 * k, at);
    const std::size_t m = done / 2;
    *frames_in_file += static_cast<std::uint32_t>(m);
    c += m;
    consumed.store(c, std::memory_order_release);
    if (m != k) {
      if (done % 2 != 0) cut_back_to(fd, at + 2 * off_t(m));
      return 0;
    }
  }
  return 1;
}

void request_stop(int) { stop_requested.store(1); }
