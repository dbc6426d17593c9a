/*
 * Reads a growing JSONL event log in whatever chunks are there, turns each whole line into an
 * EventRecord and queues it. readAvailable keeps an unfinished tail in partial_ between calls, and
 * next polls it until a record arrives or time runs out. Once "stopped" is read, finished_ stays
 * set and the file is closed.
 */
#include "host/event_log_follower.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/child_process.h"
#include "host/host_error.h"
#include "host/route_reports.h"

namespace orvo::host {
namespace {

// A "recording_point" line reads only its three format fields; every other event reads the nine
// run fields. The line is kept as written.
EventRecord recordFrom(const std::string& line) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  EventRecord record;
  record.line = line;
  record.event = requiredField<std::string>(json, "event");
  if (record.event == "recording_point") {
    record.sampleRate = requiredField<double>(json, "sampleRate");
    record.deviceChannels = requiredField<std::uint64_t>(json, "deviceChannels");
    record.maxDurationSeconds = requiredField<double>(json, "maxDurationSeconds");
    return record;
  }
  record.reason = requiredField<std::string>(json, "reason");
  record.status = requiredField<std::int64_t>(json, "status");
  record.atUnixMs = requiredField<std::int64_t>(json, "atUnixMs");
  record.monotonicMs = requiredField<double>(json, "monotonicMs");
  record.capturedFrames = requiredField<std::uint64_t>(json, "capturedFrames");
  record.droppedFrames = requiredField<std::uint64_t>(json, "droppedFrames");
  record.timestampDiscontinuities = requiredField<std::uint64_t>(json, "timestampDiscontinuities");
  record.deviceSampleTime = requiredField<std::uint64_t>(json, "deviceSampleTime");
  record.deviceHostTime = requiredField<std::uint64_t>(json, "deviceHostTime");
  return record;
}

}  // namespace

EventLogFollower::EventLogFollower(std::string path) : path_(std::move(path)) {}

EventLogFollower::~EventLogFollower() {
  if (fd_ >= 0) close(fd_);
}

std::vector<EventRecord> EventLogFollower::readAvailable() {
  // A missing file (ENOENT) is not an error: fd_ stays -1, nothing is read, and the next call
  // tries to open it again.
  if (fd_ < 0 && !finished_) {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 && errno != ENOENT) throwSystemError(path_, errno);
  }
  std::string badLine;
  while (fd_ >= 0 && !finished_) {
    char buffer[16384];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwSystemError(path_, errno);
    if (n == 0) break;
    partial_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Splits off each whole line: with "a\nb\nc" buffered, a and b become records and "c" waits in
    // partial_ for its line feed. The loop stops right after "stopped".
    for (auto newline = partial_.find('\n'); newline != std::string::npos && !finished_;
         newline = partial_.find('\n', start)) {
      const std::string line = partial_.substr(start, newline - start);
      start = newline + 1;
      try {
        queued_.push_back(recordFrom(line));
        finished_ = queued_.back().event == "stopped";
      } catch (const HostError&) {
        if (badLine.empty()) badLine = line;
      }
    }
    partial_.erase(0, start);
  }
  if (finished_ && fd_ >= 0) {
    close(fd_);
    fd_ = -1;
    // Drops whatever followed "stopped".
    partial_.clear();
  }
  // Throwing here leaves this call's records in queued_, so the next call returns them.
  if (!badLine.empty()) throw HostError(kHostDomain, kUnexpectedOutput, "event log " + path_ + ": " + badLine);
  return std::exchange(queued_, {});
}

std::optional<EventRecord> EventLogFollower::next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (queued_.empty()) queued_ = readAvailable();
    if (!queued_.empty()) {
      EventRecord record = std::move(queued_.front());
      queued_.erase(queued_.begin());
      return record;
    }
    // A zero timeout still makes one read; otherwise the file is polled every 20 ms.
    if (finished_ || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orvo::host
