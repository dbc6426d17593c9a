#include "observer/meeting_code.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <uriparser/Uri.h>
#include <utf8proc.h>

namespace orvo::observer {

namespace {

constexpr std::size_t maxEquivalentLengthRatio = 3 * 16;

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* text) const noexcept { std::free(text); }
};

// A text in canonical composition. It may hold NULs, so it is always read with its length.
class ComposedText {
 public:
  // Nothing when text is not valid UTF-8.
  static std::optional<ComposedText> of(std::string_view text) {
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0) return std::nullopt;
    return ComposedText(result, static_cast<std::size_t>(length));
  }

  std::string_view view() const { return {reinterpret_cast<const char*>(text_.get()), length_}; }

 private:
  ComposedText(utf8proc_uint8_t* text, std::size_t length) : text_(text), length_(length) {}

  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> text_;
  std::size_t length_;
};

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLowerDigitOrHyphen(char c) { return isLower(c) || (c >= '0' && c <= '9') || c == '-'; }

// Whether the 12 characters at text[at] have the shape abc-defg-hij.
bool hasCodeShapeAt(std::string_view text, std::size_t at) {
  if (text.size() - at < 12) return false;
  for (std::size_t i = 0; i < 12; ++i) {
    const char c = text[at + i];
    if ((i == 3 || i == 8) ? c != '-' : !isLower(c)) return false;
  }
  return true;
}

bool isMeetingCode(std::string_view text) { return text.size() == 12 && hasCodeShapeAt(text, 0); }

std::string_view rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// A parsed address; the parser's ranges point into the kept copy of the text.
class ParsedURI {
 public:
  explicit ParsedURI(std::string_view text) : text_(text) {
    const char* errorPosition = nullptr;
    parsed_ = uriParseSingleUriExA(&uri_, text_.data(), text_.data() + text_.size(), &errorPosition) == URI_SUCCESS;
  }
  ~ParsedURI() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;

  bool parsed() const { return parsed_; }
  const UriUriA& uri() const { return uri_; }

 private:
  std::string text_;
  UriUriA uri_{};
  bool parsed_ = false;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parser admits "%" only before two hexadecimal digits; anything else is kept as it is.
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// The path, with its leading solidus when the address has a host or an absolute path, percent-decoded.
std::string decodedPath(const UriUriA& uri) {
  std::string path;
  if (uri.absolutePath || uri.hostText.first != nullptr) path += '/';
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (segment != uri.pathHead) path += '/';
    path += rangeText(segment->text);
  }
  return percentDecoded(path);
}

}  // namespace

bool textEquals(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Canonical composition at most triples a text's UTF-8 bytes, and at least a sixteenth of them stays
  // (a character decomposes into at most 4 code points, of at most 4 bytes each, which composition
  // can only merge back): texts whose byte lengths differ more than 48-fold are never equivalent.
  const std::size_t shorter = std::min(a.size(), b.size());
  if (std::max(a.size(), b.size()) > maxEquivalentLengthRatio * shorter) return false;
  // Different ASCII texts are never canonically equivalent.
  if (isASCII(a) && isASCII(b)) return false;
  const std::optional<ComposedText> composedA = ComposedText::of(a);
  const std::optional<ComposedText> composedB = ComposedText::of(b);
  if (!composedA || !composedB) return false;
  return composedA->view() == composedB->view();
}

std::optional<std::string> meetingID(std::string_view address) {
  // The query and fragment tell nothing about the meeting, and browsers leave characters in them
  // unescaped that the URL grammar refuses. Neither "?" nor "#" can stand in the scheme, host or
  // path, so the first of them ends the part that is parsed.
  const ParsedURI parsed(address.substr(0, address.find_first_of("?#")));
  if (!parsed.parsed()) return std::nullopt;
  const UriUriA& uri = parsed.uri();
  if (uri.scheme.first == nullptr || !textEquals(rangeText(uri.scheme), "https")) return std::nullopt;
  if (uri.hostText.first == nullptr || !textEquals(rangeText(uri.hostText), meetingHost)) return std::nullopt;

  const std::string path = decodedPath(uri);
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = path.find_last_not_of('/');
  const std::string_view trimmed = std::string_view(path).substr(first, last - first + 1);
  if (!isMeetingCode(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> pictureInPictureMeetingID(std::string_view documentURL, std::string_view title,
                                                     std::string_view chromeOrigin, bool hasReturnToTab) {
  if (!textEquals(documentURL, aboutBlank)) return std::nullopt;
  if (!textEquals(chromeOrigin, meetingHost) || !hasReturnToTab) return std::nullopt;
  // The leftmost code with no lowercase letter, digit or hyphen on either side. Bytes of non-ASCII
  // characters are never among those, so looking at single bytes of the UTF-8 text is exact.
  for (std::size_t at = 0; at + 12 <= title.size(); ++at) {
    if (at > 0 && isLowerDigitOrHyphen(title[at - 1])) continue;
    if (!hasCodeShapeAt(title, at)) continue;
    if (at + 12 < title.size() && isLowerDigitOrHyphen(title[at + 12])) continue;
    return std::string(title.substr(at, 12));
  }
  return std::nullopt;
}

bool isReturnToTabLabel(std::string_view label) {
  return std::any_of(returnToTabLabels.begin(), returnToTabLabels.end(),
                     [label](std::string_view known) { return textEquals(label, known); });
}

}  // namespace orvo::observer
