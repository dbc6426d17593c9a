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
// the failure line. It waits for room with poll(2), which also serves a host that handed over a
// non-blocking pipe. With an interrupt descriptor (not -1; poll ignores a negative one), it stops as
// soon as that one is readable and returns false, and writes at most PIPE_BUF bytes at a time, which
// a pipe with room takes without blocking, so a reader that stopped reading cannot hold it in write(2).
bool writeAll(int descriptor, const std::string& text, int interrupt) {
  size_t written = 0;
  while (written < text.size()) {
    pollfd watched[] = {{descriptor, POLLOUT, 0}, {interrupt, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      writeFailed(errno);
    }
    if (watched[1].revents != 0) return false;
    size_t chunk = text.size() - written;
    if (interrupt >= 0) chunk = std::min<size_t>(chunk, PIPE_BUF);
    const ssize_t n = ::write(descriptor, text.data() + written, chunk);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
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
