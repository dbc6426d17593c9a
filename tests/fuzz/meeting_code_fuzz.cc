// The meeting-address and meeting-code recogniser with the picture-in-picture title rules.
//
// Properties: a recognised meeting code always has the shape abc-defg-hij; one taken from an address
// comes from an https address whose host (between "//" and the path, without user information and
// port) is the meeting host and whose path, percent-decoded and without its outer solidi, is the code;
// one taken from a window title needs a blank document, the meeting host as origin and a return-to-tab
// button, and is the leftmost free-standing code of the title, as a regular expression finds it.
// Text equality is reflexive and symmetric, and the return-to-tab test takes exactly its labels.
//
// The input is a flags byte, then the address, title, document address, origin and button label,
// one per line.
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "observer/meeting_code.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_property.h"

namespace {

using orvo::observer::aboutBlank;
using orvo::observer::meetingHost;

bool hasCodeShape(const std::string& code) {
  static const std::regex shape("[a-z]{3}-[a-z]{4}-[a-z]{3}");
  return std::regex_match(code, shape);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void checkAddress(const std::string& address) {
  const std::optional<std::string> code = orvo::observer::meetingID(address);
  if (!code) return;
  FUZZ_PROPERTY(hasCodeShape(*code), "a meeting code has the shape abc-defg-hij");
  constexpr std::string_view scheme = "https://";
  FUZZ_PROPERTY(address.starts_with(scheme), "a meeting address is an https address with a host");
  const std::string_view afterScheme = std::string_view(address).substr(scheme.size());
  const std::string_view beforeQuery = afterScheme.substr(0, afterScheme.find_first_of("?#"));
  const std::string_view authority = beforeQuery.substr(0, beforeQuery.find('/'));
  const std::string_view path = beforeQuery.substr(authority.size());
  std::string_view host = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos &&
                                                  host.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  FUZZ_PROPERTY(host == meetingHost, "a meeting address is on the meeting host");
  const std::string decoded = percentDecoded(path);
  const std::size_t first = decoded.find_first_not_of('/');
  const std::size_t last = decoded.find_last_not_of('/');
  FUZZ_PROPERTY(first != std::string::npos && decoded.substr(first, last - first + 1) == *code,
                "the code is the address's whole path");
}

// The leftmost code with no lowercase letter, digit or hyphen right before or after it.
std::optional<std::string> firstFreeStandingCode(const std::string& title) {
  static const std::regex code("(^|[^a-z0-9-])([a-z]{3}-[a-z]{4}-[a-z]{3})(?![a-z0-9-])");
  std::smatch match;
  if (!std::regex_search(title, match, code)) return std::nullopt;
  return match[2].str();
}

void checkPictureInPicture(const std::string& documentURL, const std::string& title, const std::string& origin,
                           bool hasReturnToTab) {
  const std::optional<std::string> code =
      orvo::observer::pictureInPictureMeetingID(documentURL, title, origin, hasReturnToTab);
  const bool windowShowsMeeting = documentURL == aboutBlank && origin == meetingHost && hasReturnToTab;
  if (code) {
    FUZZ_PROPERTY(hasCodeShape(*code), "a meeting code has the shape abc-defg-hij");
    FUZZ_PROPERTY(hasReturnToTab, "a picture-in-picture code needs a return-to-tab button");
    FUZZ_PROPERTY(orvo::observer::textEquals(documentURL, aboutBlank) &&
                      orvo::observer::textEquals(origin, meetingHost),
                  "a picture-in-picture code needs a blank document on the meeting host");
  }
  if (windowShowsMeeting || code) {
    FUZZ_PROPERTY(code == firstFreeStandingCode(title), "the code is the title's leftmost free-standing code");
  }
}

void checkTexts(const std::vector<std::string>& texts) {
  for (const std::string& a : texts) {
    FUZZ_PROPERTY(orvo::observer::textEquals(a, a), "text equality is reflexive");
    for (const std::string& b : texts) {
      FUZZ_PROPERTY(orvo::observer::textEquals(a, b) == orvo::observer::textEquals(b, a),
                    "text equality is symmetric");
    }
  }
}

void checkLabel(const std::string& label) {
  const bool returns = orvo::observer::isReturnToTabLabel(label);
  bool known = false;
  for (std::string_view entry : orvo::observer::returnToTabLabels) {
    known = known || orvo::observer::textEquals(label, entry);
    if (label == entry) FUZZ_PROPERTY(returns, "every return-to-tab label passes the test");
  }
  FUZZ_PROPERTY(returns == known, "the return-to-tab test takes exactly its labels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  std::vector<std::string> fields;
  const std::string rest = in.rest();
  for (std::size_t start = 0; fields.size() < 5;) {
    const std::size_t end = rest.find('\n', start);
    fields.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  fields.resize(5);
  // The flags can stand in the blank document and the meeting host, so that titles get looked at.
  if ((flags & 2) != 0) fields[2] = aboutBlank;
  if ((flags & 4) != 0) fields[3] = meetingHost;

  checkAddress(fields[0]);
  checkPictureInPicture(fields[2], fields[1], fields[3], (flags & 1) != 0);
  checkLabel(fields[4]);
  checkTexts(fields);
  return 0;
}
