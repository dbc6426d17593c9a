#include "route/lease/ending_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error_record.h"

namespace orvo::route {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> signalPipe{-1};

extern "C" void noteEndingSignal(int) {
  const int saved = errno;
  const int descriptor = signalPipe.load(std::memory_order_relaxed);
  // Non-blocking: once the pipe holds a byte, further signals have nothing to add.
  if (descriptor >= 0) (void)!::write(descriptor, "!", 1);
  errno = saved;
}

void configure(int descriptor, int flags) {
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | flags);
}

}  // namespace

EndingSignals::EndingSignals() {
  int ends[2];
  if (::pipe(ends) != 0) throw platform::ErrorRecord(platform::kPOSIXErrorDomain, errno);
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  configure(readEnd_, 0);
  configure(writeEnd_, O_NONBLOCK);
  signalPipe.store(writeEnd_);

  struct sigaction action = {};
  action.sa_handler = noteEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &action, &previous_[i]);
}

EndingSignals::~EndingSignals() {
  for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
  signalPipe.store(-1);
  ::close(writeEnd_);
  ::close(readEnd_);
}

}  // namespace orvo::route
