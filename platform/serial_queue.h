#pragma once

#include <functional>
#include <memory>

namespace orvo::platform {

// A private serial queue: work items run one at a time, in submission order, on a thread the queue
// owns. Creating a queue starts no thread.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;

  // Runs work on the queue and returns when it has finished. Must not be called from work already
  // running on the same queue: that would wait for itself, and every backend stops the process
  // instead (macOS traps). Exceptions thrown by work are rethrown to the caller.
  virtual void sync(const std::function<void()>& work) = 0;

  // Queues work and returns at once. work must not throw.
  virtual void async(std::function<void()> work) = 0;
};

// A new private serial queue of the running backend (a dispatch queue on macOS).
std::unique_ptr<SerialQueue> makeSerialQueue(const char* label);

}  // namespace orvo::platform
