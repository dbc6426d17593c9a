#include "route/coordinate_argument.h"

#include <locale.h>
#include <stdlib.h>
#if __has_include(<xlocale.h>)
#include <xlocale.h>
#endif

#include <cerrno>

#include "platform/error_record.h"
#include "route/error_domains.h"

namespace orvo::route {
namespace {

// A "C" locale object of our own, so that a locale set elsewhere in the process (a comma as the
// decimal point) cannot change what a coordinate means.
class CLocale {
 public:
  CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {}
  ~CLocale() {
    if (locale_ != static_cast<locale_t>(0)) freelocale(locale_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

// The white space strtod would skip in the C locale.
bool isCWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

double parseCoordinate(const std::string& text) {
  if (text.empty() || isCWhiteSpace(text.front())) throw audioError(kMalformedRequest);
  const CLocale c;
  if (c.get() == static_cast<locale_t>(0)) throw platform::ErrorRecord(platform::kPOSIXErrorDomain, errno);
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = strtod_l(begin, &end, c.get());
  // A NUL inside the text also stops the conversion short of the end, and is refused with it.
  if (end == begin || end != begin + text.size()) throw audioError(kMalformedRequest);
  return value;
}

}  // namespace orvo::route
