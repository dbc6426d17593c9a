#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::host {

// One line of the recorder's event log. The first line of a recording that started is the
// "recording_point" record: then only sampleRate, deviceChannels and maxDurationSeconds are set.
struct EventRecord {
  std::string event;   // "recording_point", "started", "progress", "discontinuity", "error", "stopping", "stopped"
  std::string reason;  // "" where the event has none
  std::int64_t status = 0;
  std::int64_t atUnixMs = 0;
  double monotonicMs = 0;
  std::uint64_t capturedFrames = 0;
  std::uint64_t droppedFrames = 0;
  std::uint64_t timestampDiscontinuities = 0;
  std::uint64_t deviceSampleTime = 0;
  std::uint64_t deviceHostTime = 0;
  double sampleRate = 0;
  std::uint64_t deviceChannels = 0;
  double maxDurationSeconds = 0;
  std::string line;  // as written, without its line feed
};

// Follows an event log while the recorder writes it: yields each record once it is whole (a line
// still being written is held back), waits for a file that does not exist yet, and stops at
// "stopped", the last record of a run.
class EventLogFollower {
 public:
  explicit EventLogFollower(std::string path);
  ~EventLogFollower();
  EventLogFollower(const EventLogFollower&) = delete;
  EventLogFollower& operator=(const EventLogFollower&) = delete;

  // The records completed since the last call. A whole line that is not a record gives
  // HostError(kUnexpectedOutput); the follower then skips it.
  std::vector<EventRecord> readAvailable();
  // Waits up to timeout for the next record.
  std::optional<EventRecord> next(std::chrono::milliseconds timeout);
  // "stopped" has been read: nothing follows.
  bool finished() const { return finished_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string partial_;
  std::vector<EventRecord> queued_;
  bool finished_ = false;
};

}  // namespace orvo::host
