// Code-page conversion, ASCII lower-casing and query-text helper tests.
#include "core/text_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(TextConversionTest, Utf8ToUtf16) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
      {"\xF0\x9F\x8E\xAC", u"\U0001F3AC"},  // a surrogate pair
      {std::string("ab\0cd", 5), u"ab"},    // ends at the first NUL
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},                                    // invalid byte
      {"\xE2\x82", u"\uFFFD"},                  // truncated sequence at the end
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(MultiByteToWide(CP_UTF8, c.narrow), c.wide);
    EXPECT_EQ(MultiByteToWide(CP_ACP, c.narrow), c.wide);  // the ANSI code page is UTF-8 here
  }
}

TEST(TextConversionTest, Utf16ToUtf8) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  };
  const Case cases[] = {
      {u"", ""},
      {u"\u00E4\u20AC", "\xC3\xA4\xE2\x82\xAC"},
      {u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},
      {std::u16string(u"ab\0cd", 5), "ab"},
      {u"a\xD800", "a\xEF\xBF\xBD"},  // lone high surrogate at the end
      {u"\xDC00z", "\xEF\xBF\xBDz"},  // lone low surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(WideToMultiByte(CP_UTF8, c.wide), c.narrow);
  }
}

TEST(ToLowerAsciiTest, LowersOnlyAToZ) {
  EXPECT_EQ(ToLowerAscii(u"\u00C4BC"), u"\u00C4bc");
  EXPECT_EQ(ToLowerAscii(u"/Tmp/X@[`{Z"), u"/tmp/x@[`{z");
  EXPECT_EQ(ToLowerAscii(u""), u"");
}

TEST(SplitQueryStringTest, KeepsEmptyPiecesExceptAfterATrailingSeparator) {
  struct Case {
    std::string query;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},          {"a=1&&b=2&", {"a=1", "", "b=2"}},
      {"&a", {"", "a"}}, {"&", {""}},
      {"&&", {"", ""}},  {"x", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> pieces = {"kept"};
    SplitQueryString(c.query, &pieces);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
}

TEST(IsAllDigitsTest, AcceptsOnlyDecimalDigits) {
  const std::pair<std::string, bool> cases[] = {
      {"90", true},
      {"-90", false},
      {"", true},
      {"+1", false},
      {"1.5", false},
      {" 1", false},
      {"1 ", false},
      {"\xD9\xA1", false},              // Arabic-Indic one
      {std::string("12\0x", 4), true},  // ends at the first NUL, as a C string does
  };
  for (const auto& [text, digits] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsAllDigits(text), digits);
  }
}

TEST(GetMapValueTest, ExactKeyOrDefault) {
  std::map<std::string, std::string> map = {{"Key", "v"}, {"", "empty"}};
  EXPECT_EQ(GetMapValue(map, "Key", "d"), "v");
  EXPECT_EQ(GetMapValue(map, "key", "d"), "d");
  EXPECT_EQ(GetMapValue(map, "", "d"), "empty");
}

}  // namespace
