/*
 * Checks that runReportingFailure turns any throw from a command into exit status 1 and exactly
 * one "Audio routing failed: <code>" line on the given error stream, and turns a normal return
 * into status 0 with nothing written. CapturedStream gives each case its own temporary file in
 * place of the real stream, and the test reads it back after the call.
 */
#include "route/failure_line.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/error_record.h"
#include "route/error_domains.h"
#include "route/json_report.h"

namespace orvo::route {
namespace {

// A temporary stream standing in for standard output or standard error.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file_); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  // Flushes first, then rewinds to the start, so the whole of what was written is returned.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string content;
    for (int c; (c = std::fgetc(file_)) != EOF;) content += static_cast<char>(c);
    return content;
  }

 private:
  std::FILE* file_;
};

TEST(RunReportingFailureTest, EveryFailureBecomesOneLineAndExitStatusOne) {
  struct Case {
    const char* name;
    std::function<void()> command;
    std::string line;
  };
  // Only errors that carry a status print their own code: the audio status prints -50 and the
  // record prints 28, with its domain left out. A bad_alloc, any other std::exception and a thrown
  // int all print 500.
  const Case cases[] = {
      {"audio status", [] { throw audioError(-50); }, "Audio routing failed: -50\n"},
      {"POSIX error", [] { throw platform::ErrorRecord(platform::kPOSIXErrorDomain, 28); },
       "Audio routing failed: 28\n"},
      {"allocation failure", [] { throw std::bad_alloc(); }, "Audio routing failed: 500\n"},
      {"a library's exception", [] { throw std::out_of_range("key"); }, "Audio routing failed: 500\n"},
      {"not an exception class", [] { throw 7; }, "Audio routing failed: 500\n"},
  };
  for (const auto& c : cases) {
    CapturedStream errors;
    EXPECT_EQ(runReportingFailure(c.command, errors.get()), 1) << c.name;
    EXPECT_EQ(errors.text(), c.line) << c.name;
  }
}

TEST(RunReportingFailureTest, ACommandThatReturnsExitsWithZeroAndWritesNoError) {
  CapturedStream errors;
  EXPECT_EQ(runReportingFailure([] {}, errors.get()), 0);
  EXPECT_EQ(errors.text(), "");
}

// The JSON writer refuses the report: its code on the error stream, nothing on the output.
TEST(RunReportingFailureTest, AReportTheWriterRefusesWritesNothing) {
  CapturedStream out;
  CapturedStream errors;
  // The NaN volume is what the writer refuses; the empty output shows that no part of the report
  // is written before the refusal.
  const nlohmann::json report = {{"devices", nlohmann::json::array()}, {"volume", std::nan("")}};
  EXPECT_EQ(runReportingFailure([&] { output(report, out.get()); }, errors.get()), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(errors.text(), "Audio routing failed: 3852\n");
}

}  // namespace
}  // namespace orvo::route
