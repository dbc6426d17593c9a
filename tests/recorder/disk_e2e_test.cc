// The recording's file system runs short: too little space at the start, space falling under the floor
// during the recording, a file system that fills up while samples are still being written, and a
// file-size limit. Whatever reached the disk must stay there under a header that describes exactly it.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/recorder/recorder_e2e_support.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// Mounts a tmpfs of the given size on $0 inside the namespace and records into it, with the event log
// outside where the test follows it. Each line read on standard input fills the file system: a number of
// MiB, or "full" for everything that is left. Once input ends and the recorder has exited, the WAV
// file is copied out (the tmpfs goes with the namespace) and the recorder's exit status returned.
const char* const recording_on_tmpfs_script = R"(
mount -t tmpfs -o size="$1" tmpfs "$0" || exit 99
"$2" "$0/audio.wav" "$3" "$4" "$5" &
recorder=$!
while read fill; do
  if [ "$fill" = full ]; then
    dd if=/dev/zero of="$0/fill" bs=64k 2>/dev/null
  else
    dd if=/dev/zero of="$0/fill" bs=1M count="$fill" 2>/dev/null
  fi
done
wait "$recorder"
status=$?
cp "$0/audio.wav" "$6"
exit "$status"
)";

// The recorder on a small private file system in its own mount namespace. Tests skip where the system
// allows no such namespace; CI runs as root, where it always can.
class RecordingOnTmpfs {
 public:
  RecordingOnTmpfs(const TestWorld& world, const std::string& size, const std::string& max_seconds)
      : shell_("/usr/bin/unshare",
               {"-rm", "sh", "-c", recording_on_tmpfs_script, mount_point_.path(), size,
                binaryPath("orvo-demo-recorder"), files_.events, max_seconds, std::to_string(getpid()), files_.wav},
               world.environment()) {}

  void fill(const std::string& mebibytes) { shell_.writeLine(mebibytes); }
  // The recorder's exit status, once it has ended on its own.
  int wait() {
    shell_.closeInput();
    const int status = shell_.wait(30s);
    EXPECT_EQ(shell_.standardError(), "");
    return status;
  }
  const RecordingFiles& files() const { return files_; }

 private:
  TempDir mount_point_;
  RecordingFiles files_;  // the WAV file here is the copy made once the recorder has exited
  InteractiveProcess shell_;
};

TEST(RecorderDiskSpace, LessThan128MiBFreeAtTheStartEndsWithDiskSpace) {
  if (std::string why; !private_tmpfs_possible(&why)) GTEST_SKIP() << "no private tmpfs: " << why;
  const TestWorld world(machine_with_microphone());
  RecordingOnTmpfs recording(world, "8m", "5");
  EXPECT_EQ(recording.wait(), 4);
  EXPECT_EQ(read_event_log(recording.files().events).sequence(),
            (std::vector<std::string>{"error/disk_space/0", "stopped//4"}));
  const WavFile wav = read_wav(recording.files().wav);
  EXPECT_EQ(wav.data_size, 0u);
  EXPECT_TRUE(wav.samples.empty());
}

// 130 MiB leaves the recording above the 128 MiB floor until the test takes 4 MiB away; the next tick
// stops it. Every frame still reaches the file. A device that then refuses to stop has the last word.
TEST(RecorderDiskSpace, SpaceFallingUnderTheFloorStopsAtTheNextTick) {
  if (std::string why; !private_tmpfs_possible(&why)) GTEST_SKIP() << "no private tmpfs: " << why;
  const struct {
    const char* name;
    bool stop_refused;
    std::vector<std::string> sequence;
    int exit_status;
  } cases[] = {
      {"device stops", false, {"started//0", "error/disk_space/0", "stopping/error/4", "stopped//4"}, 4},
      {"device refuses to stop",
       true,
       {"started//0", "error/disk_space/0", "stopping/error/4", "error/device_stop/-77", "stopped//6"},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json world_json = machine_with_microphone();
    if (c.stop_refused) world_json["faults"] = {{{"object", microphone_id}, {"operation", "stop"}, {"status", -77}}};
    const TestWorld world(world_json);
    RecordingOnTmpfs recording(world, "130m", "20");
    ASSERT_TRUE(wait_for_event(recording.files().events, "started"));
    recording.fill("4");
    EXPECT_EQ(recording.wait(), c.exit_status);

    const EventLog log = read_event_log(recording.files().events);
    EXPECT_EQ(log.sequence(), c.sequence);
    EXPECT_EQ(expect_truthful_wav(recording.files().wav), log.last()["capturedFrames"].get<std::size_t>());
  }
}

// The file system fills up while the recorder writes: before its first tick, and after a tick that
// wrote a header. Samples the file system refused are lost, and the header counts only those on disk.
TEST(RecorderDiskSpace, AFileSystemThatFillsUpLeavesATruthfulWav) {
  if (std::string why; !private_tmpfs_possible(&why)) GTEST_SKIP() << "no private tmpfs: " << why;
  const struct {
    const char* name;
    const char* after_event;
    std::chrono::milliseconds delay;
    std::size_t ticks;
  } cases[] = {{"before the first tick", "started", 300ms, 0}, {"after a tick", "progress", 400ms, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestWorld world(machine_with_microphone());
    RecordingOnTmpfs recording(world, "130m", "20");
    ASSERT_TRUE(wait_for_event(recording.files().events, c.after_event));
    std::this_thread::sleep_for(c.delay);
    recording.fill("full");
    EXPECT_EQ(recording.wait(), 4);

    const EventLog log = read_event_log(recording.files().events);
    std::vector<std::string> sequence = log.sequence();
    ASSERT_GE(sequence.size(), c.ticks + 4);
    std::vector<std::string> expected_start = {"started//0"};
    expected_start.insert(expected_start.end(), c.ticks, "progress//0");
    expected_start.insert(expected_start.end(), {"error/audio_write/28", "stopping/error/4"});
    EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + expected_start.size()), expected_start);
    EXPECT_EQ(sequence.back(), "stopped//4");
    // Samples the device delivered after the failure meet the full disk again in the finalisation.
    for (std::size_t i = expected_start.size(); i + 1 < sequence.size(); ++i) {
      EXPECT_TRUE(sequence[i] == "error/audio_write/28" || sequence[i] == "error/finalize_wav/28") << sequence[i];
    }

    const std::size_t on_disk = expect_truthful_wav(recording.files().wav);
    EXPECT_GE(on_disk, c.ticks * 48000);
    EXPECT_LT(on_disk, log.last()["capturedFrames"].get<std::size_t>());
  }
}

// A file-size limit (RLIMIT_FSIZE) whose signal, SIGXFSZ, is at its default action, which would end the
// process. The limit falls mid-sample, half a second in: the recording ends like one on a full disk, with
// the file cut back to whole samples under an exact header.
TEST(RecorderDiskSpace, AFileSizeLimitEndsTheRecordingLikeAFullDisk) {
  const TestWorld world(machine_with_microphone());
  RecordingFiles files;
  const std::size_t limit = 44 + 2 * 24000 + 1;
  const ProcessResult result = record_with_file_size_limit(world, recorder_args(files, "20"), limit);
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_EQ(result.standardError, "");

  std::string sequence;
  for (const std::string& record : read_event_log(files.events).sequence()) sequence += record + " ";
  // A tick may come first on a slow machine. Samples the device delivered after the failure meet the
  // limit again in the final drain.
  EXPECT_TRUE(std::regex_match(sequence, std::regex("started//0 (progress//0 )*error/audio_write/27 stopping/error/4 "
                                                    "(error/audio_write/27 )*stopped//4 ")))
      << sequence;
  EXPECT_EQ(expect_truthful_wav(files.wav), 24000u);
}

}  // namespace
}  // namespace orvo::test
