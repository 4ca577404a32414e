// IPCParam: the byte form of every type, reads that are cut short or carry huge counts, and
// ownership (deep copies, reset, moves).
#include "orvel/ipc_param.h"

#include <gtest/gtest.h>

#include <string>

#include "host_test_util.h"

namespace {

using orvel_test::Hex;

std::string Serialized(const IPCParam& value) {
  std::string out;
  EXPECT_TRUE(value.Serialize(&out));
  return out;
}

TEST(IPCParamTest, SerializesEachTypeLittleEndian) {
  EXPECT_EQ(Hex(Serialized(IPCParam())), "01 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(Serialized(IPCParam(-2))), "01 00 00 00 FE FF FF FF");
  EXPECT_EQ(Hex(Serialized(IPCParam(1003))), "01 00 00 00 EB 03 00 00");
  EXPECT_EQ(Hex(Serialized(IPCParam(std::string("[1]")))), "03 00 00 00 03 00 00 00 5B 31 5D");
  EXPECT_EQ(Hex(Serialized(IPCParam(std::string()))), "03 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(Serialized(IPCParam(std::string("a\0b", 3)))), "03 00 00 00 03 00 00 00 61 00 62");
  EXPECT_EQ(Hex(Serialized(IPCParam(std::u16string(u"A\u20AC")))),
            "04 00 00 00 02 00 00 00 41 00 AC 20");
  EXPECT_EQ(Hex(Serialized(IPCParam(IPCPackageHeader{1, 2, 0x01020304}))),
            "00 00 00 00 01 00 00 00 02 00 00 00 04 03 02 01");
  // BOOL is never made, only read; it is written back unchanged, not reduced to 0 or 1.
  IPCParam flag;
  unsigned offset = 0;
  ASSERT_TRUE(flag.Deserialize(orvel_test::Bytes("02 00 00 00 7F"), &offset));
  EXPECT_EQ(flag.type(), IPCPARAM_BOOL);
  EXPECT_EQ(flag.Bool(), 0x7F);
  EXPECT_EQ(Hex(Serialized(flag)), "02 00 00 00 7F");
}

struct ReadCase {
  const char* name;
  const char* bytes;
  bool ok;
  unsigned end_offset;  // where the offset stands afterwards
  IPCParamType type;    // of the value afterwards
  std::string text;     // its text (narrow values), or its int as decimal
};

class IPCParamReadTest : public ::testing::TestWithParam<ReadCase> {};

std::string Describe(const IPCParam& value) {
  switch (value.type()) {
    case IPCPARAM_INT:
      return std::to_string(value.Int());
    case IPCPARAM_BOOL:
      return std::to_string(value.Bool());
    case IPCPARAM_STRING:
      return value.String();
    case IPCPARAM_WSTRING: {
      std::string ascii;
      for (char16_t unit : value.WString()) ascii.push_back(static_cast<char>(unit));
      return ascii;
    }
    case IPCPARAM_HEADER: {
      const IPCPackageHeader* h = value.Header();
      return std::to_string(h->reserved) + "," + std::to_string(h->cmd) + "," +
             std::to_string(h->flags);
    }
  }
  return "?";
}

// Each case reads into a value that held the text "old", so a failed read shows it kept it.
TEST_P(IPCParamReadTest, ReadsOneValue) {
  const ReadCase& c = GetParam();
  IPCParam value(std::string("old"));
  unsigned offset = 0;
  EXPECT_EQ(value.Deserialize(orvel_test::Bytes(c.bytes), &offset), c.ok);
  EXPECT_EQ(offset, c.end_offset);
  EXPECT_EQ(value.type(), c.type);
  EXPECT_EQ(Describe(value), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IPCParamReadTest,
    ::testing::Values(
        ReadCase{"Int", "01 00 00 00 EC 03 00 00", true, 8, IPCPARAM_INT, "1004"},
        ReadCase{"NegativeInt", "01 00 00 00 FF FF FF FF", true, 8, IPCPARAM_INT, "-1"},
        ReadCase{"Header", "00 00 00 00 07 00 00 00 08 00 00 00 05 00 00 00", true, 16,
                 IPCPARAM_HEADER, "7,8,5"},
        ReadCase{"Bool", "02 00 00 00 00", true, 5, IPCPARAM_BOOL, "0"},
        ReadCase{"String", "03 00 00 00 04 00 00 00 53 74 6F 70", true, 12, IPCPARAM_STRING,
                 "Stop"},
        // The text ends at its first NUL; the read still moves past the whole count.
        ReadCase{"StringCutAtNul", "03 00 00 00 05 00 00 00 61 62 00 63 64", true, 13,
                 IPCPARAM_STRING, "ab"},
        ReadCase{"EmptyString", "03 00 00 00 00 00 00 00", true, 8, IPCPARAM_STRING, ""},
        ReadCase{"WString", "04 00 00 00 02 00 00 00 48 00 69 00", true, 12, IPCPARAM_WSTRING,
                 "Hi"},
        ReadCase{"WStringCutAtNul", "04 00 00 00 03 00 00 00 48 00 00 00 69 00", true, 14,
                 IPCPARAM_WSTRING, "H"},
        // An unknown tag consumes its 4 bytes and leaves the value as it was.
        ReadCase{"UnknownTag", "07 00 00 00 01 00 00 00", true, 4, IPCPARAM_STRING, "old"},
        // Cut short: false, and the value keeps its content.
        ReadCase{"NoTag", "01 00 00", false, 0, IPCPARAM_STRING, "old"},
        ReadCase{"IntCut", "01 00 00 00 EC 03", false, 4, IPCPARAM_STRING, "old"},
        ReadCase{"HeaderCut", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false, 4,
                 IPCPARAM_STRING, "old"},
        ReadCase{"BoolCut", "02 00 00 00", false, 4, IPCPARAM_STRING, "old"},
        ReadCase{"StringCountCut", "03 00 00 00 05 00", false, 4, IPCPARAM_STRING, "old"},
        ReadCase{"StringBytesCut", "03 00 00 00 05 00 00 00 61 62", false, 8, IPCPARAM_STRING,
                 "old"},
        ReadCase{"StringHugeCount", "03 00 00 00 FF FF FF FF 61 62", false, 8, IPCPARAM_STRING,
                 "old"},
        ReadCase{"WStringOddBytes", "04 00 00 00 02 00 00 00 48 00 69", false, 8, IPCPARAM_STRING,
                 "old"},
        // 2 x 0x80000000 wraps to 0 in 32 bits: the length test must not wrap with it.
        ReadCase{"WStringCountThatWraps", "04 00 00 00 00 00 00 80 48 00", false, 8,
                 IPCPARAM_STRING, "old"},
        ReadCase{"WStringHugeCount", "04 00 00 00 FF FF FF FF 48 00", false, 8, IPCPARAM_STRING,
                 "old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IPCParamTest, ReadsAtAnOffsetAndFailsPastTheEnd) {
  const std::string buffer = orvel_test::Bytes("AA BB 01 00 00 00 05 00 00 00");
  IPCParam value;
  unsigned offset = 2;
  ASSERT_TRUE(value.Deserialize(buffer, &offset));
  EXPECT_EQ(value.Int(), 5);
  EXPECT_EQ(offset, 10u);
  EXPECT_FALSE(value.Deserialize(buffer, &offset));
  offset = 0xFFFFFFF0u;  // far beyond the buffer: no read, no wrap
  EXPECT_FALSE(value.Deserialize(buffer, &offset));
  EXPECT_EQ(value.Int(), 5);
}

TEST(IPCParamTest, CopiesAreDeepAndResetMakesIntZero) {
  IPCParam header(IPCPackageHeader{1, 2, 3});
  IPCParam wide(std::u16string(u"event"));
  std::vector<IPCParam> values = {IPCParam(std::string("Seek")), header, wide, IPCParam(7)};
  std::vector<IPCParam> copies = values;
  values.clear();  // the copies own their own texts and header
  EXPECT_EQ(copies[0].String(), "Seek");
  ASSERT_NE(copies[1].Header(), nullptr);
  EXPECT_NE(copies[1].Header(), header.Header());
  EXPECT_EQ(copies[1].Header()->flags, 3u);
  EXPECT_EQ(copies[2].WString(), u"event");
  EXPECT_EQ(copies[3].Int(), 7);

  copies[0] = copies[2];  // assignment releases the old text and copies the new one
  EXPECT_EQ(copies[0].type(), IPCPARAM_WSTRING);
  copies[2].Reset();
  EXPECT_EQ(copies[0].WString(), u"event");
  EXPECT_EQ(copies[2].type(), IPCPARAM_INT);
  EXPECT_EQ(copies[2].Int(), 0);

  IPCParam moved(std::move(copies[0]));
  EXPECT_EQ(moved.WString(), u"event");
  EXPECT_EQ(copies[0].type(), IPCPARAM_INT);  // NOLINT(bugprone-use-after-move): defined empty

  // Readers of another type give the empty value.
  EXPECT_EQ(moved.Int(), 0);
  EXPECT_EQ(moved.String(), "");
  EXPECT_EQ(moved.Header(), nullptr);
}

}  // namespace
