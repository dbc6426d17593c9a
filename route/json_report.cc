#include "route/json_report.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/error_record.h"
#include "platform/json_serialization.h"

namespace orvo::route {
namespace {

[[noreturn]] void writeFailed(int error) { throw platform::ErrorRecord(platform::kPOSIXErrorDomain, error); }

// Writes all of text to the descriptor. The line goes out with write(2) rather than through the
// stream's buffer, so a failed report leaves nothing behind that the exit could still flush after
// the failure line. With an interrupt descriptor (not -1), it stops as soon as that one is readable
// and returns false: it waits for room with poll(2) on both and writes at most PIPE_BUF bytes at a
// time, which a pipe with room takes without blocking, so a reader that stopped reading cannot hold
// it in write(2).
bool writeAll(int descriptor, const std::string& text, int interrupt) {
  size_t written = 0;
  while (written < text.size()) {
    size_t chunk = text.size() - written;
    if (interrupt >= 0) {
      pollfd watched[] = {{descriptor, POLLOUT, 0}, {interrupt, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        writeFailed(errno);
      }
      if (watched[1].revents != 0) return false;
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = ::write(descriptor, text.data() + written, chunk);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A host may hand over a non-blocking pipe: wait until it takes more (with an interrupt
      // descriptor, the poll at the top of the loop does that).
      if (interrupt < 0) {
        pollfd writable{.fd = descriptor, .events = POLLOUT, .revents = 0};
        while (::poll(&writable, 1, -1) < 0 && errno == EINTR) {
        }
      }
    } else {
      writeFailed(n < 0 ? errno : EIO);
    }
  }
  return true;
}

}  // namespace

void output(const nlohmann::json& value, std::FILE* stream) { outputLine(platform::serializeJSON(value), stream); }

void outputLine(const std::string& text, std::FILE* stream) { outputLineUnless(-1, text, stream); }

bool outputLineUnless(int interrupt, const std::string& text, std::FILE* stream) {
  // Whatever the stream still buffers goes first, to keep the order of the lines.
  if (std::fflush(stream) != 0) writeFailed(errno);
  return writeAll(::fileno(stream), text + "\n", interrupt);
}

}  // namespace orvo::route
