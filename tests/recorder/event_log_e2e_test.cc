// The event log runs out of room while the recorder writes it. Records are lost then, but a host reading
// the log never meets a torn one: every line is a whole JSON record (read_event_log checks each).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

// A file-size limit (SIGXFSZ at its default action) falling inside a write to the log makes that write
// short, as a file system that fills up mid-record does. The WAV file meets the limit at its first
// drain, and the "error" record that tells it comes next. The recording point record and "started" reach
// the log in one write; every event record is longer than 250 bytes and shorter than 400.
TEST(RecorderEventLog, ARecordCutShortByAFileSizeLimitIsTakenBack) {
  const std::string recording_point = recording_point_line(2, "20.000");
  const struct {
    const char* name;
    std::size_t limit;
    bool has_recording_point;
    std::vector<std::string> sequence;
  } cases[] = {
      // Taken back, the first write leaves room at the start of the log for the "error" record alone.
      {"inside the first write", recording_point.size() + 1 + 100, false, {"error/audio_write/27"}},
      {"inside the record after \"started\"", recording_point.size() + 1 + 400, true, {"started//0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(machine_with_microphone());
    RecordingFiles files;
    const ProcessResult result = record_with_file_size_limit(world, recorder_args(files, "20"), c.limit);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.standardError, "");

    const std::string text = readFile(files.events);
    EXPECT_LT(text.size(), c.limit);
    const EventLog log = read_event_log(files.events);
    EXPECT_EQ(log.recording_point, c.has_recording_point ? recording_point : "");
    EXPECT_EQ(log.sequence(), c.sequence);
    // The WAV file, under the same limit, holds whole samples under an exact header.
    EXPECT_EQ(expect_truthful_wav(files.wav), (c.limit - 44) / 2);
  }
}

// Mounts a 1 MiB tmpfs on $0 inside the namespace and records with the event log on it, the WAV file
// outside. Once "started" is in the log, the rest of the file system is filled up: the log keeps the
// page it has and no more. When the recorder has exited the log is copied out (the tmpfs goes with the
// namespace) and the recorder's exit status returned.
const char* const log_on_tmpfs_script = R"(
mount -t tmpfs -o size=1m tmpfs "$0" || exit 99
"$1" "$2" "$0/events.jsonl" "$3" "$4" &
recorder=$!
until grep -q '"event":"started"' "$0/events.jsonl" 2>/dev/null || ! kill -0 "$recorder"; do sleep 0.05; done
dd if=/dev/zero of="$0/fill" bs=4k 2>/dev/null
wait "$recorder"
status=$?
cp "$0/events.jsonl" "$5"
exit "$status"
)";

// The log fills its one page in about six seconds: a timestamp jump every second adds a "discontinuity"
// record to each tick's "progress". The write that crosses the page's end is cut short; it and every
// record after it are lost, "stopped" among them, and the recording itself goes on to its limit.
TEST(RecorderEventLog, ALogOnASmallFullFileSystemKeepsOnlyWholeLines) {
  if (std::string why; !private_tmpfs_possible(&why)) GTEST_SKIP() << "no private tmpfs: " << why;
  nlohmann::json world_json = machine_with_microphone();
  auto& jumps = world_json["devices"][1]["input"]["sampleTimeJumps"];
  for (int second = 0; second < 10; ++second) jumps.push_back({{"afterFrames", 24000 + 48000 * second}, {"by", 10}});
  const TestWorld world(world_json);
  TempDir mount_point;
  RecordingFiles files;
  const ProcessResult result =
      runProcess("/usr/bin/unshare",
                 {"-rm", "sh", "-c", log_on_tmpfs_script, mount_point.path(), binaryPath("orvo-demo-recorder"),
                  files.wav, "9", std::to_string(getpid()), files.events},
                 world.environment(), "", std::chrono::seconds(30));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");

  // The page is full: no record, at most 400 bytes, fits in what is left of it.
  const std::string text = readFile(files.events);
  EXPECT_LE(text.size(), 4096u);
  EXPECT_GT(text.size(), 4096u - 400);
  const EventLog log = read_event_log(files.events);
  const std::vector<std::string> sequence = log.sequence();
  ASSERT_GE(sequence.size(), 5u);
  EXPECT_EQ(sequence.front(), "started//0");
  EXPECT_NE(sequence.back(), "stopped//0");
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    EXPECT_TRUE(sequence[i] == "progress//0" || sequence[i] == "discontinuity/device_sample_timestamp/0")
        << sequence[i];
  }
  // Nothing of the log's trouble reaches the recording.
  EXPECT_GT(expect_truthful_wav(files.wav), std::size_t(8.5 * 48000));
}

}  // namespace
}  // namespace orvo::test
