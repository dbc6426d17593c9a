#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial_queue.h"
#include "platform/sim/property_listeners.h"

namespace orvo::platform {
namespace {

// A serial queue on a thread of its own, started with the first submission. Destruction runs what is
// still queued, then joins the thread.
class ThreadSerialQueue final : public SerialQueue {
 public:
  explicit ThreadSerialQueue(const char* label) : label_(label ? label : "") {}

  ~ThreadSerialQueue() override {
    sim::forgetListenersOn(*this);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
      // The last work item may be the one destroying its own queue; it cannot join itself.
      if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
      } else {
        worker_.join();
      }
    }
  }

  void sync(const std::function<void()>& work) override {
    {
      std::lock_guard lock(mutex_);
      // The work would wait for itself. dispatch_sync traps here on macOS; a program that does it must
      // not pass on the simulated machine either.
      if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
        std::fprintf(stderr, "simulated machine: sync on the serial queue \"%s\" from work running on it\n",
                     label_.c_str());
        std::abort();
      }
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(doneMutex);
      done = true;
      doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
  }

  void async(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(work));
      if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        work = std::move(pending_.front());
        pending_.pop_front();
      }
      try {
        work();
      } catch (...) {
        // async work must not throw; a stray exception must not take the queue down with it.
      }
    }
  }

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> pending_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<SerialQueue> makeSerialQueue(const char* label) { return std::make_unique<ThreadSerialQueue>(label); }

}  // namespace orvo::platform
