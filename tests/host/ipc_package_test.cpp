// Packages and frames: the byte tables of the messages, escaping inside counts and numbers, the
// reader's tolerance (stray bytes, empty frames, unknown escapes and tags, values cut short), a
// stream split at every byte, and the receive buffer's limit.
#include "host/ipc_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_util.h"

namespace {

using orvel_test::Bytes;
using orvel_test::Hex;

std::string Frame(const std::string& payload) {
  std::string frame;
  AppendFrame(payload, &frame);
  return frame;
}

std::string PlayerFrame(const std::vector<IPCParam>& values) {
  return Frame(SerializePackage({}, values.data(), static_cast<int>(values.size())));
}

constexpr char kZeroHeader[] = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST(IPCPackageTest, MessagesAsTheyCrossThePipe) {
  EXPECT_EQ(Hex(PlayerFrame({IPCParam(1003)})),
            std::string("5B ") + kZeroHeader + " 01 00 00 00 EB 03 00 00 5D");
  EXPECT_EQ(PlayerFrame({IPCParam(1003)}).size(), 26u);

  const std::string pause =
      Frame(SerializePackage({},
                             std::vector<IPCParam>{IPCParam(1004), IPCParam(std::string("Pause")),
                                                   IPCParam(std::string("{}"))}
                                 .data(),
                             3));
  EXPECT_EQ(Hex(pause), std::string("5B ") + kZeroHeader +
                            " 01 00 00 00 EC 03 00 00 03 00 00 00 05 00 00 00 50 61 75 73 65 "
                            "03 00 00 00 02 00 00 00 7B 7D 5D");
  EXPECT_EQ(pause.size(), 49u);

  // A reply frame is the reply value alone, no header.
  std::string reply_payload;
  IPCParam(0).Serialize(&reply_payload);
  EXPECT_EQ(Hex(Frame(reply_payload)), "5B 01 00 00 00 00 00 00 00 5D");

  // A host header carries its flags in the third number.
  EXPECT_EQ(Hex(SerializePackage({0, 0, IPC_FLAG_REPLY}, nullptr, 0)),
            "00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00");
}

TEST(IPCPackageTest, EscapesBracketsAndBackslashesWhereverTheyStand) {
  std::string text_value;
  IPCParam(std::string("[1]")).Serialize(&text_value);
  EXPECT_EQ(Hex(Frame(text_value)), "5B 03 00 00 00 03 00 00 00 5C 4C 31 5C 52 5D");

  // A count of 91 (0x5B) or 93 (0x5D) and an i32 holding those bytes are escaped too.
  for (const size_t length : {size_t{91}, size_t{93}, size_t{92}}) {
    SCOPED_TRACE(length);
    std::string payload;
    IPCParam(std::string(length, 'x')).Serialize(&payload);
    const std::string frame = Frame(payload);
    const std::string escaped = length == 91 ? "5C 4C" : length == 93 ? "5C 52" : "5C 5C";
    EXPECT_EQ(Hex(frame.substr(0, 8)), "5B 03 00 00 00 " + escaped + " 00");
  }
  std::string number;
  IPCParam(0x5C5D5B00).Serialize(&number);
  EXPECT_EQ(Hex(Frame(number)), "5B 01 00 00 00 00 5C 4C 5C 52 5C 5C 5D");

  // Brackets occur in a frame only as its delimiters, and the reader restores every byte.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  std::string buffer = Frame(all_bytes);
  EXPECT_EQ(buffer.find('[', 1), std::string::npos);
  EXPECT_EQ(buffer.find(']'), buffer.size() - 1);
  IPCPackage package;
  ASSERT_TRUE(ParsePackage(&buffer, &package));
  EXPECT_EQ(package.payload, all_bytes);
}

TEST(IPCPackageTest, ReadsTheHeaderAndTheValues) {
  std::string buffer = orvel_test::CommandFrame("Seek", "{\"value\":0.5}", 5);
  IPCPackage package;
  ASSERT_TRUE(ParsePackage(&buffer, &package));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(package.header.flags, 5u);
  ASSERT_EQ(package.params.size(), 3u);
  EXPECT_EQ(package.params[0].Int(), 1004);
  EXPECT_EQ(package.params[1].String(), "Seek");
  EXPECT_EQ(package.params[2].String(), "{\"value\":0.5}");

  // A reply frame read as a package: its one value stands where the header belongs.
  buffer = Bytes("5B 01 00 00 00 00 00 00 00 5D");
  IPCPackage reply;
  ASSERT_TRUE(ParsePackage(&buffer, &reply));
  EXPECT_EQ(reply.header.flags, 0u);
  EXPECT_TRUE(reply.params.empty());
}

struct ParseCase {
  const char* name;
  const char* buffer;  // hex
  bool taken;
  const char* payload;  // hex
  const char* rest;     // hex, what the buffer keeps
};

class IPCPackageParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IPCPackageParseTest, TakesTheNextFrame) {
  const ParseCase& c = GetParam();
  std::string buffer = Bytes(c.buffer);
  IPCPackage package;
  EXPECT_EQ(ParsePackage(&buffer, &package), c.taken);
  EXPECT_EQ(Hex(package.payload), c.payload);
  EXPECT_EQ(Hex(buffer), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IPCPackageParseTest,
    ::testing::Values(
        // Stray bytes and a "]" without "[" go; the frame opens at the last "[" before "]".
        ParseCase{"StrayBytesAndBrackets", "78 79 5D 7A 5B 61 62 5B 63 31 5D 72 65 73 74", true,
                  "63 31", "72 65 73 74"},
        ParseCase{"EmptyFrameSkipped", "5B 5D 5B 61 5D", true, "61", ""},
        ParseCase{"OnlyEmptyFrames", "5B 5D 5B 5D", false, "", ""},
        ParseCase{"Unterminated", "5B 61 62", false, "", "5B 61 62"},
        ParseCase{"OnlyStrayBytes", "61 5D 62", false, "", "61 5D 62"},
        ParseCase{"Empty", "", false, "", ""},
        ParseCase{"KnownEscapes", "5B 5C 5C 5C 4C 5C 52 5D", true, "5C 5B 5D", ""},
        // Unknown escapes give nothing; a lone backslash before "]" is dropped.
        ParseCase{"UnknownEscape", "5B 61 5C 71 62 5D", true, "61 62", ""},
        ParseCase{"TrailingBackslash", "5B 61 5C 5D", true, "61", ""},
        ParseCase{"OnlyDroppedEscapes", "5B 5C 71 5D 5B 62 5D", true, "62", ""},
        ParseCase{"NulBytesKept", "5B 00 00 5D 00", true, "00 00", "00"},
        ParseCase{"SecondFrameWaits", "5B 61 5D 5B 62 5D", true, "61", "5B 62 5D"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IPCPackageTest, AnUnterminatedFrameTakesTheBytesThatArriveLater) {
  std::string buffer = Bytes("5B 61 62");
  IPCPackage package;
  EXPECT_FALSE(ParsePackage(&buffer, &package));
  buffer += Bytes("63 5D");
  ASSERT_TRUE(ParsePackage(&buffer, &package));
  EXPECT_EQ(package.payload, "abc");
}

struct ValuesCase {
  const char* name;
  const char* payload;  // hex, unescaped
  uint32_t flags;
  std::vector<int32_t> ints;  // the values expected, all INT here or -9 for a STRING "ab"
};

class IPCPackageValuesTest : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(IPCPackageValuesTest, ReadsValuesUntilOneIsCutShort) {
  const ValuesCase& c = GetParam();
  std::string buffer = Frame(Bytes(c.payload));
  IPCPackage package;
  ASSERT_TRUE(ParsePackage(&buffer, &package));
  EXPECT_EQ(package.header.flags, c.flags);
  ASSERT_EQ(package.params.size(), c.ints.size());
  for (size_t i = 0; i < c.ints.size(); ++i) {
    SCOPED_TRACE(i);
    if (c.ints[i] == -9) {
      EXPECT_EQ(package.params[i].String(), "ab");
    } else {
      EXPECT_EQ(package.params[i].type(), IPCPARAM_INT);
      EXPECT_EQ(package.params[i].Int(), c.ints[i]);
    }
  }
}

#define HEADER1 "00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 "
INSTANTIATE_TEST_SUITE_P(
    Table, IPCPackageValuesTest,
    ::testing::Values(
        // A package must begin with its header: a first INT 1004 is taken for it and lost.
        ValuesCase{"NoHeader", "01 00 00 00 EC 03 00 00 01 00 00 00 05 00 00 00", 0, {5}},
        // Tag 7 consumes 4 bytes and appends INT 0; reading goes on with the next tag.
        ValuesCase{"UnknownTag", HEADER1 "07 00 00 00 01 00 00 00 02 00 00 00", 1, {0, 2}},
        // A count larger than what remains ends the package, keeping what came before.
        ValuesCase{
            "HugeCount", HEADER1 "01 00 00 00 04 00 00 00 03 00 00 00 FF FF FF FF 61", 1, {4}},
        ValuesCase{"TruncatedInt", HEADER1 "01 00 00 00 04 00 00 00 01 00 00", 1, {4}},
        ValuesCase{"TruncatedHeader", "00 00 00 00 01 00", 0, {}},
        ValuesCase{"ShortPayload", "01 02 03", 0, {}},
        ValuesCase{"StringCutAtNul",
                   HEADER1 "03 00 00 00 05 00 00 00 61 62 00 63 64 01 00 00 00 06 00 00 00",
                   1,
                   {-9, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of frames with escapes inside counts and texts, each fed in two pieces split at every
// byte and then one byte at a time: the same packages come out, in order.
TEST(IPCPackageTest, AStreamSplitAtEveryByteGivesTheSamePackages) {
  std::string stream = "x]";  // stray bytes first
  stream += orvel_test::CommandFrame("SetVolume", "{\"value\":0.5}");
  stream += orvel_test::CommandFrame(std::string(91, '['), std::string(93, ']'), 1);
  stream += "[]";
  stream += orvel_test::HostFrame(4, {IPCParam(1004), IPCParam(std::u16string(u"\\[]"))});
  stream += orvel_test::CommandFrame("Stop", "");

  auto parse_all = [](std::string* buffer, std::vector<std::string>* out) {
    IPCPackage package;
    while (ParsePackage(buffer, &package)) {
      std::string described = std::to_string(package.header.flags);
      for (const IPCParam& value : package.params) {
        std::string bytes;
        value.Serialize(&bytes);
        described += "|" + bytes;
      }
      out->push_back(described);
    }
  };
  std::vector<std::string> whole;
  std::string buffer = stream;
  parse_all(&buffer, &whole);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_TRUE(buffer.empty());

  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    std::vector<std::string> got;
    buffer = stream.substr(0, split);
    parse_all(&buffer, &got);
    buffer += stream.substr(split);
    parse_all(&buffer, &got);
    ASSERT_EQ(got, whole);
  }
  std::vector<std::string> byte_by_byte;
  buffer.clear();
  for (const char c : stream) {
    buffer.push_back(c);
    parse_all(&buffer, &byte_by_byte);
  }
  EXPECT_EQ(byte_by_byte, whole);
}

TEST(IPCPackageTest, TheReceiveBufferLimitDropsAFrameThatNeverCloses) {
  // Within the limit nothing is dropped.
  std::string buffer = "[" + std::string(kIPCRecvBufferLimit - 1, 'a');
  EXPECT_EQ(LimitRecvBuffer(&buffer), 0u);
  EXPECT_EQ(buffer.size(), kIPCRecvBufferLimit);

  // One frame that grows past the limit is dropped whole; its tail and its "]" are stray bytes
  // that the next frame takes with it.
  buffer.push_back('a');
  EXPECT_EQ(LimitRecvBuffer(&buffer), kIPCRecvBufferLimit + 1);
  EXPECT_TRUE(buffer.empty());
  buffer = std::string(500, 'a') + "]" + orvel_test::CommandFrame("Pause", "");
  IPCPackage package;
  ASSERT_TRUE(ParsePackage(&buffer, &package));
  ASSERT_EQ(package.params.size(), 3u);
  EXPECT_EQ(package.params[1].String(), "Pause");

  // Stray bytes past the limit go, and a frame that opened last and still fits is kept.
  buffer = std::string(kIPCRecvBufferLimit, 'z') + "[ab";
  EXPECT_EQ(LimitRecvBuffer(&buffer), kIPCRecvBufferLimit);
  EXPECT_EQ(buffer, "[ab");
}

}  // namespace
