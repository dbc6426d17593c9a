/*
 * Tests the meeting-code recognisers. meetingID takes a code from a browser address,
 * pictureInPictureMeetingID takes one from a floating window's title, isReturnToTabLabel matches
 * button labels, and textEquals compares texts by canonical equivalence. Most tests are
 * parameterised tables, each row pairing an input with the expected code or nullopt, and the
 * PrintTo overloads name the rows in failure output. The tables fix the exact rules: a lowercase
 * https scheme and host as written, and a path that is nothing but the code, with query and
 * fragment ignored. Codes in titles must stand free of lowercase letters, digits and hyphens, and
 * text comparison neither folds case nor trims.
 */
#include "observer/meeting_code.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace orvo::observer {
namespace {

using namespace std::string_literals;

// A nullopt code means the address must be rejected.
struct AddressCase {
  const char* address;
  std::optional<std::string> code;
};

// GoogleTest prints a parameter through this overload; only the address is shown, quoted so the
// empty address row stays visible.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.address << '"'; }

class MeetingIDTest : public testing::TestWithParam<AddressCase> {};

TEST_P(MeetingIDTest, RecognisesOnlyMeetingAddresses) {
  EXPECT_EQ(meetingID(GetParam().address), GetParam().code) << GetParam().address;
}

// The code most accepting rows expect: three, four and three lowercase letters joined by hyphens.
const std::string code = "abc-defg-hij";

// Accepted rows show what is tolerated: repeated or trailing solidi, a query or fragment, port
// 443, user information and percent-encoded path characters. Rejected rows show that the path must
// decode to exactly the lowercase code, under the lowercase https scheme and exactly that host. An
// address that fails to parse, for example one with a bad escape or a non-numeric port, gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MeetingIDTest,
    testing::Values(AddressCase{"https://meet.google.com/abc-defg-hij", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij/", code},
                    AddressCase{"https://meet.google.com//abc-defg-hij//", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?authuser=1", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#people", code},
                    AddressCase{"https://meet.google.com:443/abc-defg-hij", code},
                    AddressCase{"https://user@meet.google.com/abc-defg-hij?x=/y/#/z", code},
                    AddressCase{"https://meet.google.com/%61bc-defg-hij", code},   // the path is percent-decoded
                    AddressCase{"https://meet.google.com/abc-defg-hij%2F", code},  // a decoded solidus is trimmed
                    AddressCase{"https://meet.google.com/abc-defg-hij/extra", std::nullopt},
                    AddressCase{"https://meet.google.com/landing", std::nullopt},
                    AddressCase{"https://meet.google.com/", std::nullopt},
                    AddressCase{"https://meet.google.com", std::nullopt},
                    AddressCase{"https://meet.google.com/ABC-DEFG-HIJ", std::nullopt},
                    AddressCase{"https://meet.google.com/abc-Defg-hij", std::nullopt},
                    AddressCase{"https://meet.google.com/abcd-efg-hij", std::nullopt},
                    AddressCase{"https://meet.google.com/abc-defgh-ij", std::nullopt},
                    AddressCase{"https://meet.google.com/abc-defg-hijk", std::nullopt},
                    AddressCase{"https://meet.google.com/abc-defg-hij%0A", std::nullopt},  // exactly twelve characters
                    AddressCase{"https://meet.google.com/abc-defg-hij%20", std::nullopt},
                    AddressCase{"http://meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"HTTPS://meet.google.com/abc-defg-hij", std::nullopt},  // scheme as written
                    AddressCase{"https://Meet.Google.com/abc-defg-hij", std::nullopt},  // host as written
                    AddressCase{"https://meet.google.com.evil.example/abc-defg-hij", std::nullopt},
                    AddressCase{"https://calendar.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https://google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https://example.com/meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https:meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"//meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https://meet.google.com/abc defg hij", std::nullopt},  // does not parse
                    AddressCase{"https://meet.google.com/abc-defg-hij%zz", std::nullopt},
                    AddressCase{"https://meet.google.com:port/abc-defg-hij", std::nullopt},
                    AddressCase{"about:blank", std::nullopt}, AddressCase{"", std::nullopt},
                    // Browsers leave characters unescaped in the query and fragment that the URL
                    // grammar refuses; what follows the first "?" or "#" plays no part.
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=a|b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x={}", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=[1]", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=a^b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=`b`", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=a\\b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=a#b#c", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij?x=a b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#a|b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#{}", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#[1]", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#a^b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#`b`", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#a\\b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij#a#b", code},
                    AddressCase{"https://meet.google.com/abc-defg-hij/?|", code},
                    AddressCase{"https://meet.google.com?/abc-defg-hij", std::nullopt},  // the code is in the query
                    AddressCase{"https://meet.google.com#/abc-defg-hij", std::nullopt},
                    AddressCase{"https://evil.example?@meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https://evil.example#@meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https://evil.example\\@meet.google.com/abc-defg-hij", std::nullopt},
                    AddressCase{"https://meet.google.com|evil.example/abc-defg-hij", std::nullopt},
                    AddressCase{"https://meet.google.com/abc-defg-hij|?x", std::nullopt},
                    AddressCase{"https://meet.google.com/abc-defg-hij\\?x", std::nullopt}));

struct TitleCase {
  const char* title;
  std::optional<std::string> code;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << '"' << c.title << '"'; }

class PictureInPictureTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(PictureInPictureTitleTest, TakesTheFirstFreeStandingCode) {
  // The document is about:blank, the host matches and the button flag is true, so only the title
  // decides the result.
  EXPECT_EQ(pictureInPictureMeetingID("about:blank", GetParam().title, "meet.google.com", true), GetParam().code)
      << GetParam().title;
}

// A code counts only when neither neighbouring character is a lowercase ASCII letter, a digit or a
// hyphen; uppercase letters, punctuation, underscores and other scripts may touch it. If the first
// candidate fails, the scan moves on. In the last row the first copy touches q and the second
// follows a hyphen, so the third code is taken.
INSTANTIATE_TEST_SUITE_P(
    Titles, PictureInPictureTitleTest,
    testing::Values(TitleCase{"abc-defg-hij", code}, TitleCase{"Meet - abc-defg-hij", code},
                    TitleCase{"(abc-defg-hij)", code}, TitleCase{"[abc-defg-hij]", code},
                    TitleCase{"abc-defg-hij: Meet", code}, TitleCase{"Meet_abc-defg-hij.", code},
                    TitleCase{"Xabc-defg-hijZ", code},      // uppercase may stand next to it
                    TitleCase{"회의abc-defg-hij회", code},  // so may other scripts
                    TitleCase{"xabc-defg-hij", std::nullopt}, TitleCase{"abc-defg-hijk", std::nullopt},
                    TitleCase{"abc-defg-hij-x", std::nullopt}, TitleCase{"1abc-defg-hij", std::nullopt},
                    TitleCase{"-abc-defg-hij", std::nullopt}, TitleCase{"abc-defg-hij9", std::nullopt},
                    TitleCase{"ABC-DEFG-HIJ", std::nullopt}, TitleCase{"abcd-efg-hij", std::nullopt},
                    TitleCase{"abc-defg-hi", std::nullopt}, TitleCase{"", std::nullopt},
                    TitleCase{"abc-defg-hij and xyz-uvwx-rst", code},
                    TitleCase{"xabc-defg-hij xyz-uvwx-rst", std::string("xyz-uvwx-rst")},
                    TitleCase{"qabc-defg-hij-abc-defg-hij zzz-yyyy-xxx", std::string("zzz-yyyy-xxx")}));

// Each call after the first changes one argument from the accepted set, giving a real meeting
// document, an empty host, a host carrying a scheme, or no return button, and each must give
// nullopt.
TEST(PictureInPictureMeetingIDTest, NeedsBlankDocumentMeetingOriginAndReturnButton) {
  EXPECT_EQ(pictureInPictureMeetingID("about:blank", "abc-defg-hij", "meet.google.com", true), code);
  EXPECT_EQ(pictureInPictureMeetingID("https://meet.google.com/abc-defg-hij", "abc-defg-hij", "meet.google.com", true),
            std::nullopt);
  EXPECT_EQ(pictureInPictureMeetingID("about:blank", "abc-defg-hij", "", true), std::nullopt);
  EXPECT_EQ(pictureInPictureMeetingID("about:blank", "abc-defg-hij", "https://meet.google.com", true), std::nullopt);
  EXPECT_EQ(pictureInPictureMeetingID("about:blank", "abc-defg-hij", "meet.google.com", false), std::nullopt);
}

// Matching is exact, with no case folding, no trimming of spaces and no prefix match.
TEST(ReturnToTabLabelTest, MatchesTheThreeLabelsExactly) {
  EXPECT_TRUE(isReturnToTabLabel("Back to tab"));
  EXPECT_TRUE(isReturnToTabLabel("Return to tab"));
  EXPECT_TRUE(isReturnToTabLabel("탭으로 돌아가기"));
  for (const std::string other : {"", "back to tab", "Back To Tab", "RETURN TO TAB", " Back to tab", "Return to tab ",
                                  "Back to tabs", "Go back"}) {
    EXPECT_FALSE(isReturnToTabLabel(other)) << '"' << other << '"';
  }
  // The s suffix keeps the bytes after the NUL; a plain literal would end at the NUL and read as
  // the exact label.
  EXPECT_FALSE(isReturnToTabLabel("Back to tab\0, ignoré"s));
}

TEST(ReturnToTabLabelTest, DecomposedKoreanLabelIsEquivalent) {
  // 탭으로 돌아가기 written as conjoining jamo (canonical decomposition) instead of precomposed syllables.
  const std::string decomposed =
      "\xE1\x84\x90\xE1\x85\xA2\xE1\x86\xB8"  // 탭
      "\xE1\x84\x8B\xE1\x85\xB3"              // 으
      "\xE1\x84\x85\xE1\x85\xA9"              // 로
      " "
      "\xE1\x84\x83\xE1\x85\xA9\xE1\x86\xAF"  // 돌
      "\xE1\x84\x8B\xE1\x85\xA1"              // 아
      "\xE1\x84\x80\xE1\x85\xA1"              // 가
      "\xE1\x84\x80\xE1\x85\xB5";             // 기
  // Canonically equivalent to the precomposed label, so it must be accepted.
  EXPECT_TRUE(isReturnToTabLabel(decomposed));
  // Dropping the last code point of the final syllable leaves a text that is not equivalent, so a
  // prefix of the label is refused.
  EXPECT_FALSE(isReturnToTabLabel(decomposed.substr(0, decomposed.size() - 3)));
}

struct TextPair {
  std::string a;
  std::string b;
  bool equal;
};

// Each text goes through PrintToString, which escapes NULs and unprintable bytes so a failing pair
// can be read.
void PrintTo(const TextPair& c, std::ostream* out) {
  *out << testing::PrintToString(c.a) << " and " << testing::PrintToString(c.b);
}

class TextEqualsTest : public testing::TestWithParam<TextPair> {};

TEST_P(TextEqualsTest, CanonicalEquivalenceWithoutFolding) {
  // Both argument orders are checked, so the comparison must give the same answer either way.
  EXPECT_EQ(textEquals(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(textEquals(GetParam().b, GetParam().a), GetParam().equal);
}

// Rows cover a composed and a decomposed accent, case and a trailing space that must differ,
// invalid UTF-8, embedded NULs, and the widest ratios between equivalent texts, one code point
// against three or four.
INSTANTIATE_TEST_SUITE_P(Texts, TextEqualsTest,
                         testing::Values(TextPair{"café", "cafe\u0301",
                                                  true},  // é precomposed and with a combining accent
                                         TextPair{"cafe", "café", false}, TextPair{"AXButton", "axbutton", false},
                                         TextPair{"AXButton", "AXButton ", false},
                                         TextPair{"\xFF", "\xFE", false},  // not UTF-8: equal only byte for byte
                                         TextPair{"\xFF", "\xFF", true},
                                         // A NUL is a character like any other: the texts are compared whole.
                                         TextPair{"meet.google.com\0évil"s, "meet.google.com", false},
                                         TextPair{"Back to tab\0, ignoré"s, "Back to tab", false},
                                         TextPair{"AXWebArea\0é"s, "AXWebArea", false},
                                         TextPair{"café\0x"s, "café", false}, TextPair{"café\0x"s, "café\0y"s, false},
                                         TextPair{"café\0x"s, "cafe\u0301\0x"s, true}, TextPair{"a\0"s, "a", false},
                                         // The widest length ratios of equivalent texts: a Hangul syllable
                                         // and its three jamo; a Greek letter with three marks; a musical
                                         // symbol whose composed form is three code points.
                                         TextPair{"\uAC01", "\u1100\u1161\u11A8", true},
                                         TextPair{"\u1F82", "\u03B1\u0313\u0300\u0345", true},
                                         TextPair{"\U0001D160", "\U0001D158\U0001D165\U0001D16E", true}));

// A text far longer than the other is never equivalent: three megabytes of accented letters against
// the role names the scan compares with. The cost is in the benchmarks.
TEST(TextEqualsLengthTest, AFarLongerTextIsNotEquivalent) {
  std::string text;
  // Each pass adds one byte for e and two for the combining accent, so 1<<20 passes build
  // 3,145,728 bytes.
  for (int i = 0; i < (1 << 20); ++i) text += "e\u0301";
  // The precomposed é is included because it is equivalent to the long text's first pair, so the
  // result must come from the whole text, not its opening.
  for (const char* constant : {"AXWebArea", "AXButton", "meet.google.com", "\u00E9"}) {
    EXPECT_FALSE(textEquals(text, constant)) << constant;
    EXPECT_FALSE(textEquals(constant, text)) << constant;
  }
  // Long texts of equivalent lengths are still compared.
  std::string composed;
  // 1000 precomposed é take 2000 bytes.
  for (int i = 0; i < 1000; ++i) composed += "\u00E9";
  // The first 3000 bytes are 1000 decomposed pairs, a 3:2 byte ratio against the composed text,
  // which must still be compared and found equal.
  EXPECT_TRUE(textEquals(text.substr(0, 3 * 1000), composed));
}

}  // namespace
}  // namespace orvo::observer
