#include "route/coordinate_argument.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/error_record.h"
#include "tests/support/temp_dir.h"

namespace orvo::route {
namespace {

struct Accepted {
  std::string text;
  double value;
};

TEST(ParseCoordinate, AcceptsEveryFormOfTheCLibraryConversion) {
  const double inf = std::numeric_limits<double>::infinity();
  const Accepted cases[] = {
      {"100", 100},     {"-5.5", -5.5},  {"1e2", 100},   {"0x1p4", 16},    {"+7", 7},      {".5", 0.5},
      {"-20", -20},     {"1e3", 1000},   {"0X1.8P1", 3}, {"inf", inf},     {"-Infinity", -inf},
      {"1e999", inf},  // out of range: strtod's HUGE_VAL, and the whole text was used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseCoordinate(c.text), c.value);
  }
  EXPECT_TRUE(std::isnan(parseCoordinate("nan")));
  EXPECT_TRUE(std::isnan(parseCoordinate("NAN(123)")));
}

TEST(ParseCoordinate, RefusesTextThatIsNotExactlyOneNumber) {
  const std::string cases[] = {
      "abc", " 100", "100 ", "", "10px", "\t1", "\n1", "\v1", "\f1", "\r1", "1\n", "-", "0x", "1e", "1,5",
      std::string("1\0" "2", 3),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    try {
      parseCoordinate(text);
      ADD_FAILURE() << "accepted";
    } catch (const platform::ErrorRecord& error) {
      EXPECT_EQ(error, platform::ErrorRecord("ORVOAudio", 400));
    }
  }
}

// Puts the process back in the C locale however the test ends.
struct ProcessLocaleReset {
  ~ProcessLocaleReset() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

// A process locale with a decimal comma must not change what a coordinate means. No such locale is
// installed here, so the test compiles one into a directory of its own.
TEST(ParseCoordinate, IgnoresTheProcessLocale) {
  test::TempDir locales;
  const std::string build = "localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
  const ProcessLocaleReset reset;
  setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << "the locale did not take effect";

  EXPECT_EQ(parseCoordinate("1.5"), 1.5);
  EXPECT_THROW(parseCoordinate("1,5"), platform::ErrorRecord);
}

}  // namespace
}  // namespace orvo::route
