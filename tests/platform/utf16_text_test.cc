/*
 * Checks utf8FromUtf16 against a table of cases. Valid one- to four-byte forms and embedded NULs
 * convert exactly, and each unpaired surrogate, whether high or low, becomes U+FFFD.
 */
#include "platform/utf16_text.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

// name becomes each generated test's suffix through the lambda given to INSTANTIATE_TEST_SUITE_P,
// so it must be unique and a valid test name.
struct Conversion {
  const char* name;
  std::u16string units;
  std::string utf8;
};

class Utf16TextTest : public ::testing::TestWithParam<Conversion> {};

// In TwoHighsThenALow, only the first high surrogate is replaced, and the high-low pair after it
// still decodes.
TEST_P(Utf16TextTest, ConvertsToUtf8) { EXPECT_EQ(utf8FromUtf16(GetParam().units), GetParam().utf8); }

// U+FFFD is EF BF BD in UTF-8; U+1F3A4 (a microphone) is D83C DFA4 in UTF-16, F0 9F 8E A4 in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16TextTest,
    ::testing::Values(
        Conversion{"Empty", u"", ""},
        Conversion{"Ascii", u"ORVO Speaker", "ORVO Speaker"},
        Conversion{"NulKept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        Conversion{"TwoAndThreeByteForms", u"\u00e9\u07ff\u0800\u20ac\uffff", "\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf"},
        Conversion{"Pair", u"Mic \xd83c\xdfa4", "Mic \xf0\x9f\x8e\xa4"},
        Conversion{"LowestAndHighestPairs", u"\xd800\xdc00\xdbff\xdfff", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        Conversion{"LoneHighInTheMiddle", u"a\xd83c" u"b", "a\xef\xbf\xbd" "b"},
        Conversion{"LoneHighAtTheEnd", u"ab\xd83c", "ab\xef\xbf\xbd"},
        Conversion{"LoneLow", u"a\xdfa4" u"b", "a\xef\xbf\xbd" "b"},
        Conversion{"ReversedPair", u"\xdfa4\xd83c", "\xef\xbf\xbd\xef\xbf\xbd"},
        Conversion{"TwoHighsThenALow", u"\xd83c\xd83c\xdfa4", "\xef\xbf\xbd\xf0\x9f\x8e\xa4"}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::platform
