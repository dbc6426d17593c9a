// Writes to the WAV file that fail or stop short, at a drain during the recording, at the header
// refresh of a tick and in the final drain, with the room coming back before the end. Whatever happens,
// the file holds one unbroken run of the signal from its first frame, counted exactly by its header;
// what did not reach the file waits in the ring and follows in order once the file takes writes again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// The recorder with wav_write_faults preloaded, following the steps of `faults` (see that library).
ProcessResult record_with_faults(const TestWorld& world, const RecordingFiles& files, const std::string& faults) {
  std::map<std::string, std::string> environment = world.environment();
  environment["LD_PRELOAD"] = binaryPath("wav_write_faults.so");
  environment["ORVO_TEST_WAV_WRITES"] = faults;
  // A sanitizer build wants its runtime first in the library list; the preloaded library comes first.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  environment["ASAN_OPTIONS"] = std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0";
  return runProcess(binaryPath("orvo-demo-recorder"), recorder_args(files, "20"), environment, "", 30s);
}

TEST(RecorderWriteFaults, TheFileIsAlwaysOneUnbrokenRunOfTheSignalUnderAnExactHeader) {
  const struct {
    const char* name;
    const char* faults;
    std::vector<std::string> sequence;
    bool every_frame_in_file;
  } cases[] = {
      {"a drain refused, room back for the final drain",
       "data10:enospc",
       {"started//0", "error/audio_write/28", "stopping/error/4", "stopped//4"},
       true},
      {"a drain cut off mid-sample, room back for the final drain",
       "data10:cut1001,data1:enospc",
       {"started//0", "error/audio_write/28", "stopping/error/4", "stopped//4"},
       true},
      {"the tick's header refused, room back for the final drain and header",
       "header3:enospc",
       {"started//0", "progress//0", "error/audio_flush/28", "stopping/error/4", "stopped//4"},
       true},
      // The refused drain leaves at least one device buffer (512 frames) for the final drain, which
      // gets 101 bytes in: 50 samples and half of the next.
      {"a drain refused, then the final drain cut off mid-sample",
       "data10:enospc,data1:cut101,data1:enospc",
       {"started//0", "error/audio_write/28", "stopping/error/4", "error/audio_write/28", "stopped//4"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(machine_with_microphone());
    RecordingFiles files;
    const ProcessResult result = record_with_faults(world, files, c.faults);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.standardError, "");

    const EventLog log = read_event_log(files.events);
    EXPECT_EQ(log.sequence(), c.sequence);
    const std::size_t in_file = expect_truthful_wav(files.wav);
    const auto captured = log.last()["capturedFrames"].get<std::size_t>();
    EXPECT_GT(in_file, 0u);
    if (c.every_frame_in_file) {
      EXPECT_EQ(in_file, captured);
    } else {
      EXPECT_LT(in_file, captured);
    }
  }
}

}  // namespace
}  // namespace orvo::test
