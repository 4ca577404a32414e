// Tests of the UTF-16 printf formatter against MSVC's wide-printf conversions.
#include "core/wide_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

// Wraps the va_list entry point so the tests can pass plain arguments. Text is added to whatever
// out already holds, which the cap test relies on.
void AppendFormat(std::u16string* out, size_t max_units, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatWideV(out, max_units, format, args);
  va_end(args);
}

// Arguments are taken by value, so string literals decay to pointers before they go through the C
// variadic call.
std::u16string Format(size_t max_units, const char16_t* format, auto... args) {
  std::u16string out;
  AppendFormat(&out, max_units, format, args...);
  return out;
}

std::u16string Format(const char16_t* format, auto... args) {
  return Format(SIZE_MAX, format, args...);
}

TEST(FormatWideTest, StringsFollowMsvcWidePrintf) {
  const char16_t* wide = u"Vidéo 🎬";
  const char* narrow = "Vid\xC3\xA9o";
  EXPECT_EQ(Format(u"CmdLine: %s", wide), u"CmdLine: Vidéo 🎬");
  EXPECT_EQ(Format(u"%ls|%ws", wide, wide), u"Vidéo 🎬|Vidéo 🎬");
  EXPECT_EQ(Format(u"%hs|%S", narrow, narrow), u"Vidéo|Vidéo");
  EXPECT_EQ(Format(u"[%8s][%-8s]", u"ab", u"ab"), u"[      ab][ab      ]");
  EXPECT_EQ(Format(u"[%.3s][%.2hs]", u"abcdef", "abcdef"), u"[abc][ab]");
  // A negative width taken from an argument means left-justify: -4 pads "b" on the right to four
  // units.
  EXPECT_EQ(Format(u"[%*s][%*s]", 4, u"a", -4, u"b"), u"[   a][b   ]");
  EXPECT_EQ(
      Format(u"%s %hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
      u"(null) (null)");
  // In a wide format %C is the narrow counterpart of %c, just as %S is of %s, so 'z' is a plain
  // char.
  EXPECT_EQ(Format(u"%c%c%hc%C", u'\u00E9', u'x', 'y', 'z'), u"\u00E9xyz");
  EXPECT_EQ(Format(u"%hs", "\xFF"), u"\uFFFD");  // invalid UTF-8 is replaced, not skipped
}

TEST(FormatWideTest, NumbersThroughTheCLibrary) {
  EXPECT_EQ(Format(u"%d %i %u", -5, 7, 4000000000u), u"-5 7 4000000000");
  EXPECT_EQ(Format(u"[%5d][%-5d][%05d][%+d]", 42, 42, 42, 42), u"[   42][42   ][00042][+42]");
  EXPECT_EQ(Format(u"%x %X %#x %o", 255u, 255u, 255u, 8u), u"ff FF 0xff 10");
  EXPECT_EQ(Format(u"%lld %llu", INT64_MIN, UINT64_MAX),
            u"-9223372036854775808 18446744073709551615");
  EXPECT_EQ(Format(u"%I64d %I64u %ld %zu", int64_t{-1}, uint64_t{2}, 3L, size_t{4}), u"-1 2 3 4");
  // The length modifier narrows the promoted int: 70000 - 65536 = 4464 and 300 - 256 = 44.
  EXPECT_EQ(Format(u"%hd %hhu", 70000, 300), u"4464 44");
  EXPECT_EQ(Format(u"%.2f %e %g", 3.14159, 1500.0, 0.5), u"3.14 1.500000e+03 0.5");
  EXPECT_EQ(Format(u"%*.*f", 8, 3, 2.5), u"   2.500");
  EXPECT_EQ(Format(u"%p", static_cast<void*>(nullptr)), u"(nil)");
  EXPECT_EQ(Format(u"%p", reinterpret_cast<void*>(uintptr_t{0xABC})), u"0xabc");
  EXPECT_EQ(Format(u"100%% %d", 1), u"100% 1");
}

// Malformed formats: nothing is read that was not passed and nothing is written through %n.
TEST(FormatWideTest, MalformedFormats) {
  int stored = 12345;
  // %n writes nothing but still uses up its pointer argument; otherwise %d would print part of the
  // address instead of 7.
  EXPECT_EQ(Format(u"a%nb%d", &stored, 7), u"ab7");
  EXPECT_EQ(stored, 12345);
  // An unknown conversion is copied as text and takes no argument, so 3 is still there for %d.
  EXPECT_EQ(Format(u"%y%d", 3), u"%y3");
  EXPECT_EQ(Format(u"end%"), u"end");
  EXPECT_EQ(Format(u"end%-0"), u"end");
  EXPECT_EQ(Format(6, u"[%99999999999999d]", 1), u"[     ");  // absurd widths are bounded
  // INT_MIN cannot be negated in an int, yet must act as a huge left-justified width: "[", "ab",
  // then three spaces reach the cap of 6.
  EXPECT_EQ(Format(6, u"[%*.*s]", INT_MIN, INT_MAX, u"ab"), u"[ab   ");
  EXPECT_EQ(Format(u"").size(), 0u);
}

TEST(FormatWideTest, StopsAtTheCap) {
  EXPECT_EQ(Format(5, u"%s", u"abcdefgh"), u"abcde");
  EXPECT_EQ(Format(5, u"ab%dcd", 12345), u"ab123");
  EXPECT_EQ(Format(3, u"%10s", u"x"), u"   ");
  // The cast picks the overload: a bare 0 would also convert to a null format pointer.
  EXPECT_EQ(Format(size_t{0}, u"abc"), u"");
  EXPECT_EQ(Format(4, u"%-10s|", u"ab"), u"ab  ");
  std::u16string out = u"kept:";
  AppendFormat(&out, 3, u"%d", 123456);  // the cap counts what is appended
  EXPECT_EQ(out, u"kept:123");
  // Adding the cap to the present length would wrap: 8 + SIZE_MAX gives 7, less than what is
  // already there.
  AppendFormat(&out, SIZE_MAX, u"%d", 45);  // no cap, also after text already there
  EXPECT_EQ(out, u"kept:12345");
}

}  // namespace
