// Base64, MD5 and URL query tests: published vectors and hostile input.
#include "core/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the digest, Base64, percent-decoding and query functions over tables of inputs and expected
// results. Each table is walked by one loop, and SCOPED_TRACE names the row so that a failure
// points to its input. Rows that need a NUL byte build a std::string with an explicit length,
// since a plain literal would end at the first NUL. The tests share no state and can run in any
// order.
struct Md5Case {
  std::string input;
  const char* digest;
};

TEST(Md5HexTest, MatchesRfc1321TestSuite) {
  const Md5Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  for (const Md5Case& c : cases) {
    // The last input is a million bytes long, so the trace is cut; 80 characters still show the
    // longest of the other rows whole.
    SCOPED_TRACE(c.input.substr(0, 80));
    EXPECT_EQ(Md5Hex(c.input.data(), static_cast<uint32_t>(c.input.size())), c.digest);
  }
}

// Lengths around the padding boundaries (one or two final blocks), against Python's hashlib.
TEST(Md5HexTest, PaddingBoundaries) {
  // MD5 appends one marker byte and an 8-byte length, then fills up to 64-byte blocks. 55 + 9 = 64
  // still fits one block, while 56 + 9 = 65 needs a second; 119 and 120 are the same step one
  // block later.
  const std::pair<int, const char*> cases[] = {
      {55, "8C3EB046BCDB1F0FFE75FDBAF890CF13"},  {56, "D5E0FA3122448DDD3D843A9C5ED9E839"},
      {57, "839D97DF06AA4F2D02F931151A66111D"},  {63, "1DD0D6DDEB881B118518C2881555F34B"},
      {64, "7B412E00D38C31B0845A4F502D39D5E3"},  {65, "BA03B626ACEB7B09C86C2D544AFE1DCE"},
      {119, "DAC58560B386C3D5B29EBBDEC5197E10"}, {120, "6818845A0494B5FADE3155F6A8E47B15"},
      {128, "912F49566518D1B4C883F811D86DDECC"},
  };
  for (const auto& [length, digest] : cases) {
    SCOPED_TRACE(length);
    // Exactly `length` bytes on the heap, so ASan sees any read past the end.
    std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
    // 7 is odd, so the values repeat only after 256 bytes and no two bytes of an input here are
    // equal. The digests above belong to this formula and must change with it.
    for (int i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(Md5Hex(data.get(), static_cast<uint32_t>(length)), digest);
  }
}

// The size of `decoded` is also the return value expected from the decoder.
struct Base64Case {
  std::string input;
  std::string decoded;
};

TEST(Base64DecodeTest, Rfc4648VectorsWithAndWithoutPadding) {
  const Base64Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Starting from old text shows that the output is replaced, even when the input is empty.
    std::string out = "stale";
    EXPECT_EQ(Base64Decode(c.input, &out), static_cast<int32_t>(c.decoded.size()));
    EXPECT_EQ(out, c.decoded);
    // The padded vectors are what the encoder writes.
    if (c.input.size() % 4 == 0) {
      // An unpadded row such as "Zg" cannot be compared this way, because the encoder writes
      // "Zg==".
      EXPECT_EQ(Base64Encode(c.decoded), c.input);
    }
  }
  std::string all;
  // Covers every byte value, NUL and those above 127 included. 256 is 85 groups of three plus one
  // byte, so the encoded text also ends in padding.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string back;
  Base64Decode(Base64Encode(all), &back);
  EXPECT_EQ(back, all);
}

TEST(Base64DecodeTest, SkipsEveryByteOutsideTheAlphabet) {
  // Skipped bytes do not disturb the grouping of the symbols around them. Each symbol carries 6
  // bits: a lone "T" is short of a byte and gives nothing, while "TWE" has 18 bits, which give two
  // bytes and drop the last two bits.
  const Base64Case cases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},
      {"TQ==", "M"},
      {"T", ""},
      {"TW\r\nFu", "Man"},
      {"TW=Fu", "Man"},  // padding neither ends nor checks the decoding
      {"TW\xC3\xA9"
       "Fu",
       "Man"},               // bytes above 127
      {" T-W_F u ", "Man"},  // the URL-safe symbols are not part of this alphabet
      {"====", ""},
      {std::string("TW\0Fu", 5), "Man"},
      {"//8=", "\xFF\xFF"},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    EXPECT_EQ(Base64Decode(c.input, &out), static_cast<int32_t>(c.decoded.size()));
    EXPECT_EQ(out, c.decoded);
  }
}

TEST(Base64DecodeTest, DecodesLargeInputBrokenIntoLines) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    input += "TWFu\r\n";
    expected += "Man";
  }
  std::string out;
  // 200000 lines of three decoded bytes each; the line breaks add nothing to the count.
  EXPECT_EQ(Base64Decode(input, &out), 600000);
  EXPECT_EQ(out, expected);
}

struct UrlDecodeCase {
  std::string input;
  std::string decoded;
};

TEST(UrlDecodeTest, LenientPercentDecoding) {
  // A percent sign is decoded only when two more characters follow, so "x%4" and "%" stay as they
  // are. A character that is no hex digit counts as zero: "%4g" gives 0x40, "%G1" gives 0x01 and
  // "%zz" a NUL byte.
  const UrlDecodeCase cases[] = {
      {"a%41b", "aAb"},
      {"%4g", "\x40"},
      {"ab", "ab"},
      {"x%4", "x%4"},
      {"a+b", "a+b"},
      {"%", "%"},
      {"", ""},
      {"%2F%2f", "//"},
      {"%G1", "\x01"},
      {"%zz", std::string(1, '\0')},
      {"abc%", "abc%"},
      {"abc%4", "abc%4"},
      {std::string("ab\0", 3), "ab"},                      // the tail stops at a NUL
      {std::string("a\0bc", 4), std::string("a\0bc", 4)},  // earlier bytes are copied as they are
      {"%41%42%43", "ABC"},
  };
  for (const UrlDecodeCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(UrlDecode(c.input), c.decoded);
  }
}

TEST(ParseUrlQueryTest, TakesTheTextAfterTheLastQuestionMark) {
  // Parsing adds to the map, so "keep" survives. "x=1" lies before the last question mark and is
  // dropped; "file" first gets "a=b", split at the first equals sign, and is then overwritten by
  // "c".
  std::map<std::string, std::string> map = {{"keep", "me"}};
  ParseUrlQuery("http://h/p?x=1?file=a=b&host=&flag&file=c", &map);
  std::map<std::string, std::string> expected = {
      {"keep", "me"}, {"file", "c"}, {"host", ""}, {"flag", ""}};
  EXPECT_EQ(map, expected);
}

TEST(ParseUrlQueryTest, HostileQueries) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> expected;
  };
  // An empty piece before an ampersand is stored under the empty key, but nothing is stored for
  // the end of the text after a trailing one: "?&a" gives two entries, "?a=1&a=2&" only one.
  const Case cases[] = {
      {"http://h/p", {}},          {"http://h/p?", {}},
      {"?&&", {{"", ""}}},         {"?=v", {{"", "v"}}},
      {"?a==b", {{"a", "=b"}}},    {"?a=%41", {{"a", "%41"}}},  // no decoding
      {"?a=1&a=2&", {{"a", "2"}}}, {"?&a", {{"", ""}, {"a", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::map<std::string, std::string> map;
    ParseUrlQuery(c.url, &map);
    EXPECT_EQ(map, c.expected);
  }
}

}  // namespace
