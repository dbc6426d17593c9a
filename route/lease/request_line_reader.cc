#include "route/lease/request_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvo::route {

RequestLineReader::RequestLineReader(int input, int interrupt, std::size_t maxLineLength)
    : input_(input), interrupt_(interrupt), maxLineLength_(maxLineLength) {}

bool RequestLineReader::interruptReadable() const {
  pollfd interrupt{interrupt_, POLLIN, 0};
  return ::poll(&interrupt, 1, 0) > 0 && (interrupt.revents & (POLLIN | POLLHUP)) != 0;
}

RequestLineReader::Outcome RequestLineReader::next(std::string& line) {
  // Checked first, so that lines already buffered do not delay the end.
  if (interruptReadable()) return Outcome::interrupted;
  bool discarding = false;
  while (true) {
    const auto feed = std::find(pending_.begin(), pending_.end(), '\n');
    if (feed != pending_.end()) {
      const bool tooLong = discarding || static_cast<std::size_t>(feed - pending_.begin()) > maxLineLength_;
      if (!tooLong) line.assign(pending_.begin(), feed);
      pending_.erase(pending_.begin(), feed + 1);
      return tooLong ? Outcome::tooLong : Outcome::line;
    }
    if (pending_.size() > maxLineLength_) {
      // Whatever comes up to the line feed belongs to the same line and is dropped as it arrives.
      discarding = true;
      pending_.clear();
    }
    if (ended_) {
      if (discarding) return Outcome::tooLong;
      if (pending_.empty()) return Outcome::endOfInput;
      line.assign(pending_.begin(), pending_.end());
      pending_.clear();
      return Outcome::line;
    }

    pollfd watched[] = {{input_, POLLIN, 0}, {interrupt_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ended_ = true;
      continue;
    }
    if (watched[1].revents != 0) return Outcome::interrupted;
    if (watched[0].revents == 0) continue;

    char chunk[16 * 1024];
    const ssize_t count = ::read(input_, chunk, sizeof chunk);
    if (count > 0) {
      pending_.insert(pending_.end(), chunk, chunk + count);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      // A read error is the end of input as far as the lease goes: nothing more can arrive.
      ended_ = true;
    }
  }
}

}  // namespace orvo::route
