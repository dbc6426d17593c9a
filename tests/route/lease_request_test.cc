/*
 * Tests two parts. replyTo turns one request line into one reply line through a handler.
 * RequestLineReader reads request lines from a descriptor while watching a second descriptor for
 * an ending signal. ReplyTest drives the handler below with lines that parse, lines holding NUL
 * bytes, and handler failures; ReaderTest feeds pipes from the test thread or from a helper
 * thread.
 */
#include "route/lease/lease_request.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error_record.h"
#include "route/error_domains.h"
#include "route/lease/request_line_reader.h"

namespace orvo::route {
namespace {

using Outcome = RequestLineReader::Outcome;

// Echoes the words back, or fails as the request asks.
nlohmann::json handler(const RequestWords& words) {
  // Each kind of failure maps to its own reply: the audio status passes through as -50, bad_alloc
  // and logic_error both become 500, and a NaN result is refused when written, giving 3852.
  if (words.at(0) == "fail") throw audioError(-50);
  if (words.at(0) == "exhaust") throw std::bad_alloc();
  if (words.at(0) == "break") throw std::logic_error("not a record");
  if (words.at(0) == "nan") return {{"value", std::nan("")}};
  return {{"words", words}};
}

struct ReplyCase {
  std::string line;
  std::string reply;
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, AnswersEveryLineWithOneReply) {
  EXPECT_EQ(replyTo(GetParam().line, handler), GetParam().reply);
}

// The explicit lengths keep each NUL inside its string. A NUL anywhere gives 3840, even after a
// complete JSON array.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyTest,
    ::testing::Values(ReplyCase{R"(["status","a"])", R"({"result":{"words":["status","a"]}})"},
                      ReplyCase{std::string("[\"status\"]\0", 11), R"({"error":3840})"},
                      ReplyCase{std::string("[\"status\"]\0 not JSON {{{", 24), R"({"error":3840})"},
                      ReplyCase{std::string("[\"sta\0tus\"]", 11), R"({"error":3840})"},
                      ReplyCase{R"(["fail"])", R"({"error":-50})"},
                      ReplyCase{R"(["exhaust"])", R"({"error":500})"},
                      ReplyCase{R"(["break"])", R"({"error":500})"},
                      ReplyCase{R"(["nan"])", R"({"error":3852})"}),
    [](const auto& info) { return std::to_string(info.index); });

// A pipe standing in for standard input and another for the ending signals.
class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    EXPECT_EQ(pipe(input_), 0);
    EXPECT_EQ(pipe(interrupt_), 0);
  }
  ~ReaderTest() override {
    // Closes only the ends still open; endInput marks its closed end with -1 so that it is not
    // closed twice.
    for (int fd : {input_[0], input_[1], interrupt_[0], interrupt_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void send(const std::string& text) { ASSERT_EQ(write(input_[1], text.data(), text.size()), ssize_t(text.size())); }
  void endInput() {
    close(input_[1]);
    input_[1] = -1;
  }
  void interrupt() { ASSERT_EQ(write(interrupt_[1], "!", 1), 1); }

  int input_[2] = {-1, -1};
  int interrupt_[2] = {-1, -1};
};

TEST_F(ReaderTest, SkipsOverLongLinesToTheirLineFeedAndReadsOn) {
  // With a limit of 8, "12345678" fits exactly and "123456789" is one over. The 200000 x's and the
  // "y" form one line, reported once as tooLong. "last" ends without a line feed but still counts
  // as a line at end of input.
  RequestLineReader reader(input_[0], interrupt_[0], 8);
  // Written while the reader runs, so that the long line arrives in pieces beyond any pipe buffer.
  std::thread writer([&] {
    send("12345678\n");
    send(std::string(200000, 'x'));
    send("y\n123456789\nlast");
    endInput();
  });
  std::vector<std::pair<Outcome, std::string>> seen;
  std::string line;
  // The line buffer is only read when the outcome is line.
  for (Outcome outcome; (outcome = reader.next(line)) != Outcome::endOfInput;) {
    seen.emplace_back(outcome, outcome == Outcome::line ? line : "");
  }
  writer.join();

  EXPECT_EQ(seen, (std::vector<std::pair<Outcome, std::string>>{
                      {Outcome::line, "12345678"}, {Outcome::tooLong, ""}, {Outcome::tooLong, ""}, {Outcome::line, "last"}}));
  EXPECT_EQ(reader.next(line), Outcome::endOfInput);
}

TEST_F(ReaderTest, AnOverLongLastLineWithoutLineFeedIsOneError) {
  RequestLineReader reader(input_[0], interrupt_[0], 8);
  send("123456789");
  endInput();
  std::string line;
  EXPECT_EQ(reader.next(line), Outcome::tooLong);
  EXPECT_EQ(reader.next(line), Outcome::endOfInput);
}

TEST_F(ReaderTest, AnInterruptEndsTheWaitAndWinsOverBufferedLines) {
  // No length limit is given here, so the reader's default applies.
  RequestLineReader reader(input_[0], interrupt_[0]);
  std::string line;
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupt();
  });
  EXPECT_EQ(reader.next(line), Outcome::interrupted);  // blocked with no input until then
  signaller.join();

  send("[\"status\"]\n");
  // Once signalled, the reader reports interrupted again even though a full request line is
  // waiting on input.
  EXPECT_EQ(reader.next(line), Outcome::interrupted);
}

}  // namespace
}  // namespace orvo::route
