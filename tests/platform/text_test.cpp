// UTF-8 <-> UTF-16 conversion: round trips, invalid input as Windows converts it, no over-read.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

namespace platform {
namespace {

// Copies the input into a heap block of exactly its size, so ASan sees any read past the end.
std::u16string FromUtf8Exact(uint32_t code_page, const std::string& bytes) {
  // An empty input still gets a block of one element, so the pointer handed over points into a
  // real array while the length passed is 0. "abc" gets exactly three bytes and no terminator.
  std::unique_ptr<char[]> exact(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return MultiByteToWideChar(code_page, exact.get(), bytes.size());
}

std::string ToUtf8Exact(uint32_t code_page, const std::u16string& units) {
  // The size counts char16_t units, not bytes, and no terminating unit is added, so the converter
  // has to go by the length it is given.
  std::unique_ptr<char16_t[]> exact(new char16_t[units.size() + (units.empty() ? 1 : 0)]);
  std::copy(units.begin(), units.end(), exact.get());
  return WideCharToMultiByte(code_page, exact.get(), units.size());
}

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

// One U+FFFD stands for the longest run of bytes that could still have begun a valid character. E2
// 82 before "A" is such a beginning and gives one; in E0 80 80 the second byte may not follow E0,
// so the three bytes give three.
TEST(TextTest, Utf8ToUtf16ReplacesEachMaximalInvalidSubpart) {
  // Some literals are split before "A" or "b" because a hex escape takes in all hex digits that
  // follow it. The rows with a NUL pass a length, as construction from a plain literal would stop
  // at the NUL.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"stray continuation", "\x80", u"\uFFFD"},
      {"two stray continuations",
       "a\x80\xBF"
       "b",
       u"a\uFFFD\uFFFDb"},
      {"overlong NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong C1", "\xC1\xBF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"FE FF", "\xFE\xFF", u"\uFFFD\uFFFD"},
      {"cut three-byte sequence at the end", "x\xE2\x82", u"x\uFFFD"},
      {"cut four-byte sequence at the end", "\xF0\x9F\x98", u"\uFFFD"},
      {"lead byte alone at the end", "\xC3", u"\uFFFD"},
      {"three-byte sequence broken by ASCII",
       "\xE2\x82"
       "A",
       u"\uFFFDA"},
      {"four-byte sequence broken by ASCII",
       "\xF0\x9F"
       "A",
       u"\uFFFDA"},
      {"lead followed by lead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
      {"invalid then valid", "\xFF\xE2\x82\xAC", u"\uFFFD\u20AC"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; EXPECT_EQ lets the remaining rows run after a mismatch.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FromUtf8Exact(CP_UTF8, c.utf8), c.utf16);
  }
}

struct Utf16Case {
  const char* what;
  std::u16string utf16;
  std::string utf8;
};

// A surrogate without its partner becomes EF BF BD, the UTF-8 form of U+FFFD. In D83D D83D DE00
// the first unit is alone, and the second pairs with DE00 to give U+1F600.
TEST(TextTest, Utf16ToUtf8ReplacesLoneSurrogates) {
  const Utf16Case cases[] = {
      {"empty", u"", ""},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"boundaries", u"\u007F\u0080\u07FF\u0800\uFFFF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high", std::u16string{0xD800}, "\xEF\xBF\xBD"},
      {"lone low", std::u16string{0xDC00}, "\xEF\xBF\xBD"},
      {"high then ASCII", std::u16string{0xD83D, u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"low then high", std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high at the end", std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {"two highs then low", std::u16string{0xD83D, 0xD83D, 0xDE00},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUtf8Exact(CP_UTF8, c.utf16), c.utf8);
  }
}

TEST(TextTest, EveryScalarValueRoundTrips) {
  std::u16string all;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values and would come back as U+FFFD, so they cannot take part in
    // a round trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      // For U+1F600 the offset is F600: its upper part, 3D, gives D83D and its low ten bits, 200,
      // give DE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = ToUtf8Exact(CP_UTF8, all);
  EXPECT_EQ(FromUtf8Exact(CP_UTF8, utf8), all);
}

TEST(TextTest, AnsiCodePageIsUtf8WhateverTheLocale) {
  // Copied into a string because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string saved = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, "C");
  EXPECT_EQ(FromUtf8Exact(CP_ACP, "\xC3\xA4\xE2\x82\xAC"), u"\u00E4\u20AC");
  EXPECT_EQ(ToUtf8Exact(CP_ACP, u"\u00E4\u20AC"), "\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(ToUtf8Exact(CP_ACP, std::u16string{0xDFFF}), "\xEF\xBF\xBD");
  setlocale(LC_ALL, saved.c_str());
}

TEST(TextTest, UnknownCodePageConvertsNothing) {
  // ASCII text would come out the same under nearly any code page, so an empty result shows a
  // refusal and not a fallback to UTF-8.
  EXPECT_EQ(FromUtf8Exact(1252, "abc"), u"");
  EXPECT_EQ(ToUtf8Exact(1252, u"abc"), "");
}

}  // namespace
}  // namespace platform
