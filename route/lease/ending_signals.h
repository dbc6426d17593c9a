#pragma once

#include <csignal>

namespace orvo::route {

// Turns SIGTERM, SIGINT and SIGHUP into a readable descriptor for as long as the object lives, so
// that the lease ends through its normal clean-up instead of dying with the forwarding still set.
// The handler only writes one byte to a pipe. One instance at a time per process. When it goes, the
// signals are ignored from then on rather than given back their earlier action: the process is
// ending, and a further signal must not kill it halfway through its clean-up or its exit.
class EndingSignals {
 public:
  // Raises ErrorRecord(NSPOSIXErrorDomain, errno) when the pipe cannot be made.
  EndingSignals();
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // Readable once one of the signals has arrived; stays readable.
  int descriptor() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

}  // namespace orvo::route
