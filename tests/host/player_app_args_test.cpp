// The argument table: the process form (keys and the values after them, the program path never a
// key) and the in-process form (pairs of blank-separated tokens), and SplitWString.
#include "host/player_app_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ArgsCase {
  const char* name;
  std::vector<std::u16string> tokens;
  PlayerAppArgs expected;
};

TEST(PlayerAppArgsTest, ProcessFormTakesTheLastValueAfterEachKey) {
  const ArgsCase cases[] = {
      {"plain",
       {u"/opt/orvel-player", u"-ipc", u"abc", u"-videoinfo", u"X"},
       {{u"ipc", u"abc"}, {u"videoinfo", u"X"}}},
      {"slash key, last value wins", {u"/p", u"/ipc", u"a", u"b"}, {{u"ipc", u"b"}}},
      {"lone key is empty", {u"/p", u"-ipc"}, {{u"ipc", u""}}},
      {"short dash token skipped", {u"/p", u"-ipc", u"abc", u"-x", u"v"}, {{u"ipc", u"v"}}},
      {"double dash names a dash key", {u"/p", u"--ipc", u"abc"}, {{u"-ipc", u"abc"}}},
      {"tokens before the first key skipped", {u"/p", u"stray", u"-ipc", u"s"}, {{u"ipc", u"s"}}},
      {"program path is no key", {u"/usr/bin/orvel-player", u"value"}, {}},
      {"a key again starts empty", {u"/p", u"-ipc", u"a", u"-ipc"}, {{u"ipc", u""}}},
      {"keys keep their case", {u"/p", u"-IPC", u"a"}, {{u"IPC", u"a"}}},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerAppArgs args;
    ParseCommandLineArgs(c.tokens, &args);
    EXPECT_EQ(args, c.expected);
  }
}

TEST(PlayerAppArgsTest, InProcessFormReadsPairs) {
  const struct {
    const char16_t* line;
    PlayerAppArgs expected;
  } cases[] = {
      {u"/videoinfo X /initstatus Y", {{u"videoinfo", u"X"}, {u"initstatus", u"Y"}}},
      // Two blanks: an empty token, so X begins the next pair (and names no key).
      {u"/videoinfo  X /initstatus", {{u"videoinfo", u""}}},
      {u"x/y z", {{u"/y", u"z"}}},
      {u"-videoinfo X", {}},
      {u"a /k", {}},           // "/k" stands in an odd place
      {u"/k", {{u"k", u""}}},  // the line ends before the value
      {u"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line)));
    PlayerAppArgs args;
    ParseInProcessArgs(c.line, &args);
    EXPECT_EQ(args, c.expected);
  }
}

TEST(PlayerAppArgsTest, SplitKeepsEmptyPiecesAndTheRest) {
  const struct {
    const char16_t* text;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a b", {u"a", u"b"}}, {u"a  b", {u"a", u"", u"b"}}, {u"a ", {u"a", u""}},
      {u"", {u""}},           {u"abc", {u"abc"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> pieces;
    SplitWString(&pieces, c.text, u" ");
    EXPECT_EQ(pieces, c.pieces);
  }
}

}  // namespace
