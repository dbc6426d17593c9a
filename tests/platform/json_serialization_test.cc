/*
 * Checks serializeJSON: compact output with keys sorted at every depth, escapes that include the
 * forward slash, and non-ASCII text kept as UTF-8. Floats wrapped by floatNumber come out in their
 * shortest form. NaN, infinities and invalid UTF-8 are refused by throwing an ErrorRecord in the
 * Cocoa domain with the JSON write-invalid code.
 */
#include "platform/json_serialization.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/error_record.h"

namespace orvo::platform {
namespace {

TEST(SerializeJSONTest, WritesCompactSortedObjectsAtEveryLevel) {
  const nlohmann::json value = {
      {"outputUID", "b"},
      {"devices", {{{"uid", "x"}, {"name", "Speakers"}}}},
      {"installed", true},
      {"inputUID", ""},
  };
  EXPECT_EQ(serializeJSON(value),
            R"({"devices":[{"name":"Speakers","uid":"x"}],"inputUID":"","installed":true,"outputUID":"b"})");
}

TEST(SerializeJSONTest, EscapesLikeThePlatformWriter) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a/b", R"("a\/b")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"line\nfeed\ttab", R"("line\nfeed\ttab")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"탭으로 돌아가기", "\"탭으로 돌아가기\""},
      {"Café", "\"Café\""},
  };
  for (const auto& c : cases) EXPECT_EQ(serializeJSON(c.text), c.written) << c.text;
}

TEST(SerializeJSONTest, WritesNumbersAsTheyRead) {
  // floatNumber keeps 0.8f printing as 0.8 rather than as the double expansion of that float.
  EXPECT_EQ(serializeJSON({{"volume", floatNumber(0.8f)}}), R"({"volume":0.8})");
  EXPECT_EQ(serializeJSON(floatNumber(1.0f)), "1");
  EXPECT_EQ(serializeJSON(floatNumber(0.125f)), "0.125");
  EXPECT_EQ(serializeJSON(floatNumber(-6.25f)), "-6.25");
  EXPECT_EQ(serializeJSON(floatNumber(0.1f)), "0.1");
  EXPECT_EQ(serializeJSON(-50), "-50");
  // A value above the signed 32-bit range is written as unsigned, not wrapped to a negative
  // number.
  EXPECT_EQ(serializeJSON(std::uint32_t{4000000000u}), "4000000000");
}

TEST(SerializeJSONTest, RefusesWhatJSONCannotHold) {
  const nlohmann::json refused[] = {
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      floatNumber(-std::numeric_limits<float>::infinity()),
      std::string("\xff\xfe"),
      {{"name", std::string("ok\xc3")}},
  };
  for (const auto& value : refused) {
    try {
      serializeJSON(value);
      // Dumping with the replace handler keeps the failure message printable even for the invalid
      // UTF-8 cases.
      ADD_FAILURE() << "serialised " << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const ErrorRecord& error) {
      EXPECT_EQ(error, ErrorRecord(kCocoaErrorDomain, kJSONWriteInvalidError));
    }
  }
}

}  // namespace
}  // namespace orvo::platform
