#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvo::route {

// Reads the lease's request lines from a descriptor without ever holding more than one line's worth
// of input, and gives up waiting as soon as a second descriptor (the ending-signal pipe) becomes
// readable. The line feed is removed; a last line without one is still a line.
class RequestLineReader {
 public:
  // Far above any real request (a few hundred bytes), low enough that a runaway writer cannot make
  // the server grow.
  static constexpr std::size_t kMaxLineLength = 64 * 1024;

  enum class Outcome {
    line,         // `line` holds the next request
    tooLong,      // a line longer than the limit was read and thrown away up to its line feed
    endOfInput,   // the input ended (or can no longer be read)
    interrupted,  // the interrupt descriptor became readable; it stays so, and every call says this
  };

  RequestLineReader(int input, int interrupt, std::size_t maxLineLength = kMaxLineLength);

  Outcome next(std::string& line);

 private:
  bool interruptReadable() const;

  int input_;
  int interrupt_;
  std::size_t maxLineLength_;
  std::vector<char> pending_;  // read but not yet handed out; never much more than one line
  bool ended_ = false;
};

}  // namespace orvo::route
