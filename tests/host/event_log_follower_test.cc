// The follower reads a log that another process is still writing: lines arrive in pieces, the file
// may not exist yet, and nothing after "stopped" belongs to the run.

#include "host/event_log_follower.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_error.h"
#include "tests/support/temp_dir.h"

namespace orvo::test {
namespace {

using host::EventLogFollower;
using host::EventRecord;

// Every record built here carries the same clock and device-time fields, so only event, reason,
// status and capturedFrames tell two records apart. The trailing line feed makes each one a whole
// line; cutting it off leaves a record the follower must not yet yield.
std::string record(const std::string& event, const std::string& reason, int status, int captured) {
  return R"({"atUnixMs":1765000000000,"monotonicMs":1234.500,"hostTicksToNsNumerator":1,"hostTicksToNsDenominator":1,"event":")" +
         event + R"(","reason":")" + reason + R"(","status":)" + std::to_string(status) +
         R"(,"capturedFrames":)" + std::to_string(captured) +
         R"(,"droppedFrames":0,"timestampDiscontinuities":0,"deviceSampleTime":512,"deviceHostTime":99})" + "\n";
}

// The recording_point record has a shape of its own; the first test reads sampleRate 48000,
// deviceChannels 2 and maxDurationSeconds 2.5 back from it.
const std::string kRecordingPoint =
    R"({"event":"recording_point","device":"ORVO Microphone","recordingPoint":"local_orvo_virtual_microphone","farEndRecording":false,"sampleRate":48000,"channels":1,"bitsPerSample":16,"deviceChannels":2,"channelSelection":"first","maxDurationSeconds":2.500})"
    "\n";

// Appends text to the file, as the recorder's flushes do.
void append(const std::string& path, const std::string& text) {
  // Each call opens with O_APPEND and closes again, like a separate flush by a writing process.
  // The first call creates the file, so before it the path does not exist.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Each record is collapsed to "event/reason/status" so a whole run compares in one expectation; an
// empty reason gives "started//0".
std::vector<std::string> events(const std::vector<EventRecord>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.event + "/" + r.reason + "/" + std::to_string(r.status));
  return names;
}

TEST(HostEventLogFollower, YieldsEachRecordOnceItIsWholeAndStopsAtStopped) {
  const TempDir dir;
  const std::string path = dir.file("events.jsonl");
  EventLogFollower log(path);
  EXPECT_TRUE(log.readAvailable().empty());  // not there yet

  append(path, kRecordingPoint);
  const std::string started = record("started", "", 0, 0);
  // Only the first 40 bytes of "started" are written, with no line feed, so this read must yield
  // the recording point alone.
  append(path, started.substr(0, 40));
  const auto first = log.readAvailable();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].event, "recording_point");
  EXPECT_EQ(first[0].sampleRate, 48000);
  EXPECT_EQ(first[0].deviceChannels, 2u);
  EXPECT_EQ(first[0].maxDurationSeconds, 2.5);

  append(path, started.substr(40));
  const std::string error = record("error", "audio_write", 28, 48000);
  // The error record is written without its final line feed, so this read yields started and
  // progress but holds error back.
  append(path, record("progress", "", 0, 47616) + error.substr(0, error.size() - 1));
  const auto second = log.readAvailable();
  EXPECT_EQ(events(second), (std::vector<std::string>{"started//0", "progress//0"}));
  EXPECT_EQ(second[1].capturedFrames, 47616u);
  EXPECT_EQ(second[1].deviceSampleTime, 512u);
  // The line field keeps the record's text without its line feed.
  EXPECT_EQ(second[1].line + "\n", record("progress", "", 0, 47616));
  EXPECT_FALSE(log.finished());

  // The leading "\n" completes the held-back error line.
  append(path, "\n" + record("stopping", "error", 4, 48000) + record("stopped", "", 4, 48000) +
                   record("started", "", 0, 0));  // a line after "stopped" is no part of the run
  EXPECT_EQ(events(log.readAvailable()), (std::vector<std::string>{"error/audio_write/28", "stopping/error/4", "stopped//4"}));
  EXPECT_TRUE(log.finished());
  // Once "stopped" has been read, nothing more is yielded, not even the complete "started" line
  // written after it.
  EXPECT_TRUE(log.readAvailable().empty());
  EXPECT_EQ(log.next(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(HostEventLogFollower, AWholeLineThatIsNoRecordIsReportedAndSkipped) {
  const TempDir dir;
  const std::string path = dir.file("events.jsonl");
  // The middle line is valid JSON but lacks the record's fields, so it is a whole line that is no
  // record.
  append(path, record("started", "", 0, 0) + "{\"event\":\"progress\"}\n" + record("progress", "", 0, 48000));
  EventLogFollower log(path);
  try {
    log.readAvailable();
    ADD_FAILURE() << "no error";
  } catch (const host::HostError& e) {
    EXPECT_EQ(e.code(), host::kUnexpectedOutput);
  }
  // The records around it are not lost.
  EXPECT_EQ(log.next(std::chrono::milliseconds(0))->event, "started");
  EXPECT_EQ(log.next(std::chrono::milliseconds(0))->capturedFrames, 48000u);
}

}  // namespace
}  // namespace orvo::test
