#include "platform/macos/dispatch_serial_queue.h"

#include <exception>
#include <memory>

namespace orvo::platform {
namespace {

// One synchronous submission: the work, and what it threw, carried back to the submitting thread.
struct SyncCall {
  const std::function<void()>* work;
  std::exception_ptr failure;
};

void runSync(void* context) noexcept {
  auto* call = static_cast<SyncCall*>(context);
  try {
    (*call->work)();
  } catch (...) {
    call->failure = std::current_exception();
  }
}

// noexcept: async work must not throw, and an exception must never unwind into libdispatch.
void runAsync(void* context) noexcept {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
  (*work)();
}

class DispatchSerialQueue final : public SerialQueue {
 public:
  explicit DispatchSerialQueue(const char* label) : queue_(dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL)) {}
  ~DispatchSerialQueue() override { dispatch_release(queue_); }

  DispatchSerialQueue(const DispatchSerialQueue&) = delete;
  DispatchSerialQueue& operator=(const DispatchSerialQueue&) = delete;

  void sync(const std::function<void()>& work) override {
    SyncCall call{&work, nullptr};
    dispatch_sync_f(queue_, &call, &runSync);
    if (call.failure) std::rethrow_exception(call.failure);
  }

  void async(std::function<void()> work) override {
    auto item = std::make_unique<std::function<void()>>(std::move(work));
    dispatch_async_f(queue_, item.release(), &runAsync);
  }

  dispatch_queue_t native() const { return queue_; }

 private:
  dispatch_queue_t queue_;
};

}  // namespace

std::unique_ptr<SerialQueue> makeSerialQueue(const char* label) { return std::make_unique<DispatchSerialQueue>(label); }

dispatch_queue_t nativeDispatchQueue(SerialQueue& queue) {
  auto* dispatchQueue = dynamic_cast<DispatchSerialQueue*>(&queue);
  return dispatchQueue ? dispatchQueue->native() : nullptr;
}

}  // namespace orvo::platform
