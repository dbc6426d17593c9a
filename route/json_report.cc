#include "route/json_report.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error_record.h"
#include "platform/json_serialization.h"

namespace orvo::route {
namespace {

[[noreturn]] void writeFailed(int error) { throw platform::ErrorRecord(platform::kPOSIXErrorDomain, error); }

// Writes all of text to the descriptor. The line goes out with write(2) rather than through the
// stream's buffer, so a failed report leaves nothing behind that the exit could still flush after
// the failure line.
void writeAll(int descriptor, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A host may hand over a non-blocking pipe: wait until it takes more.
      pollfd writable{.fd = descriptor, .events = POLLOUT, .revents = 0};
      while (::poll(&writable, 1, -1) < 0 && errno == EINTR) {
      }
    } else {
      writeFailed(n < 0 ? errno : EIO);
    }
  }
}

}  // namespace

void output(const nlohmann::json& value, std::FILE* stream) { outputLine(platform::serializeJSON(value), stream); }

void outputLine(const std::string& text, std::FILE* stream) {
  // Whatever the stream still buffers goes first, to keep the order of the lines.
  if (std::fflush(stream) != 0) writeFailed(errno);
  writeAll(::fileno(stream), text + "\n");
}

}  // namespace orvo::route
