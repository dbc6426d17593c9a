// The lease's request lines: the input is what the host writes on the lease's standard input. It is
// read line by line as the server reads it, and each line is decoded and answered by the server's
// reply logic, with a handler that echoes the words instead of touching devices.
//
// Properties: the reader hands out exactly the input's lines, each without its line feed, and tells
// a line above the limit as too long instead; every reply is one line of JSON, a one-key object; a
// line is decoded exactly when it is a JSON array of strings with no NUL, and then the reply holds
// the words unchanged, and the words written as a request decode to the same words; any other line
// is answered {"error":3840}, an empty array {"error":400}.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error_record.h"
#include "platform/json_serialization.h"
#include "route/error_domains.h"
#include "route/lease/lease_request.h"
#include "route/lease/request_line_reader.h"
#include "tests/fuzz/fuzz_property.h"

namespace {

using orvo::route::RequestLineReader;
using orvo::route::RequestWords;
using Outcome = RequestLineReader::Outcome;

// Short, so that small inputs reach the too-long path.
constexpr std::size_t kLineLimit = 96;
// What fits a pipe's buffer, so that the whole input is written before it is read.
constexpr std::size_t kInputLimit = 60000;

class Pipe {
 public:
  Pipe() {
    FUZZ_PROPERTY(::pipe2(fds_, O_CLOEXEC) == 0, "a pipe can be made");
  }
  ~Pipe() {
    closeWriting();
    ::close(fds_[0]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int reading() const { return fds_[0]; }
  int writing() const { return fds_[1]; }
  void closeWriting() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The server's dispatch is not what is fuzzed here: only its first rule, that a request needs a word.
nlohmann::json echo(const RequestWords& words) {
  if (words.empty()) throw orvo::route::audioError(orvo::route::kMalformedRequest);
  return {{"words", words}};
}

// The request as a JSON array of strings, or nothing: what decoding must give.
std::optional<RequestWords> expectedWords(const std::string& line) {
  if (line.find('\0') != std::string::npos) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  RequestWords words;
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    words.push_back(item.get<std::string>());
  }
  return words;
}

void checkLine(const std::string& line) {
  const std::string reply = orvo::route::replyTo(line, echo);
  FUZZ_PROPERTY(reply.find('\n') == std::string::npos, "a reply is one line");
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  FUZZ_PROPERTY(parsed.is_object() && parsed.size() == 1, "a reply is a JSON object with one key");

  std::optional<RequestWords> decoded;
  try {
    decoded = orvo::route::decodeRequest(line);
  } catch (const orvo::platform::ErrorRecord& error) {
    FUZZ_PROPERTY(error.code() == orvo::platform::kJSONReadCorruptError, "a request that does not decode is corrupt");
  }
  const std::optional<RequestWords> expected = expectedWords(line);
  FUZZ_PROPERTY(decoded == expected, "a line decodes exactly when it is a JSON array of strings without NUL");

  if (!decoded) {
    FUZZ_PROPERTY((parsed == nlohmann::json{{"error", orvo::platform::kJSONReadCorruptError}}),
                  "a request that does not decode is answered {\"error\":3840}");
    return;
  }
  if (decoded->empty()) {
    FUZZ_PROPERTY((parsed == nlohmann::json{{"error", orvo::route::kMalformedRequest}}),
                  "an empty request is answered {\"error\":400}");
    return;
  }
  FUZZ_PROPERTY(parsed.contains("result") && parsed["result"]["words"] == nlohmann::json(*decoded),
                "the reply holds the request's words unchanged");
  // The words as the host would write them decode to the same words.
  const std::string written = orvo::platform::serializeJSON(nlohmann::json(*decoded));
  FUZZ_PROPERTY(orvo::route::decodeRequest(written) == *decoded, "written words decode to the same words");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kInputLimit) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  Pipe stdinPipe;
  Pipe interrupt;  // never written: the lease is not asked to end
  FUZZ_PROPERTY(::write(stdinPipe.writing(), input.data(), input.size()) == static_cast<ssize_t>(input.size()),
                "the input fits the pipe");
  stdinPipe.closeWriting();

  // The lines as the input holds them: a last line needs no line feed.
  std::vector<std::string> expected;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = input.find('\n', start);
    expected.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? input.size() : end + 1;
  }

  RequestLineReader reader(stdinPipe.reading(), interrupt.reading(), kLineLimit);
  for (const std::string& piece : expected) {
    std::string line;
    const Outcome outcome = reader.next(line);
    if (piece.size() > kLineLimit) {
      FUZZ_PROPERTY(outcome == Outcome::tooLong, "a line above the limit is too long");
      continue;
    }
    FUZZ_PROPERTY(outcome == Outcome::line && line == piece, "the reader hands out the input's next line");
    checkLine(line);
  }
  std::string line;
  FUZZ_PROPERTY(reader.next(line) == Outcome::endOfInput, "the input ends after its last line");
  return 0;
}
