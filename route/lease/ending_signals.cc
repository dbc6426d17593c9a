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
// Handlers between reading signalPipe and their write, so that the pipe is closed only when none is.
std::atomic<int> handlersWriting{0};

extern "C" void noteEndingSignal(int) {
  const int saved = errno;
  handlersWriting.fetch_add(1);
  const int descriptor = signalPipe.load();
  // Non-blocking: once the pipe holds a byte, further signals have nothing to add.
  if (descriptor >= 0) (void)!::write(descriptor, "!", 1);
  handlersWriting.fetch_sub(1);
  errno = saved;
}

void configure(int descriptor, int flags) {
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | flags);
}

void setAction(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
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
  setAction(noteEndingSignal);
}

EndingSignals::~EndingSignals() {
  setAction(SIG_IGN);
  signalPipe.store(-1);
  // A handler running on another thread may still be about to write to the pipe.
  while (handlersWriting.load() != 0) {
  }
  ::close(writeEnd_);
  ::close(readEnd_);
}

}  // namespace orvo::route
