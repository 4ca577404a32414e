// Configuration file tests: the settings each file gives, and the whole-file reader.
#include "core/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "core/temp_dir.h"

namespace {

// Writes configuration files into temporary folders, loads them and compares the process-wide
// settings that result. A file that is missing or does not parse leaves the settings alone, while
// one that parses puts each setting it does not validly give back to its default. Because the
// settings outlive a test, each parameterized case first loads a marker file, and the statistics
// test ends by loading an empty object. The whole-file reader is tested on its own, with attention
// to the byte order mark and to what its output holds after a failure.
const std::string kBom = "\xEF\xBB\xBF";

struct Settings {
  int32_t av_log_level;
  int32_t trace_level;
  int32_t fps_stat;
  bool operator==(const Settings&) const = default;
};

// Lets GoogleTest print both sides by setting name when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "{AVLogLevel " << s.av_log_level << ", TraceLevel " << s.trace_level << ", FpsStat "
             << s.fps_stat << "}";
}

// The initializer order must follow the fields of Settings, which are all of one type, so a swap
// would still compile.
Settings Current() { return {GetAVLogLevel(), g_configTraceLevel.load(), GetFpsStat()}; }

// What a parsed file gives for the settings it leaves out.
constexpr Settings kDefaults = {32, 3, 10};
// Differs from kDefaults in every field, so that settings left alone cannot be mistaken for
// settings reset.
constexpr Settings kMarked = {1, 1, 1};  // set before each case, to see what a file changes

// The name becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
struct ConfigCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  Settings expected;
};

// Cases print as their names, so test listings stay stable and readable.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class LoadConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(LoadConfigTest, GivesTheSettings) {
  const ConfigCase& c = GetParam();
  // The marker has a folder of its own, so the "Missing" case really finds no file in the second
  // one.
  TempFolder marker;
  WriteFile(marker.Path("OrvelVideoPlayer.conf"), R"({"AVLogLevel":1,"TraceLevel":1,"FpsStat":1})");
  LoadConfig(Utf16(marker.path()));
  // Stops the case here if the marker did not load, since an expected kMarked would then prove
  // nothing.
  ASSERT_EQ(Current(), kMarked);

  TempFolder folder;
  if (c.content) WriteFile(folder.Path("OrvelVideoPlayer.conf"), *c.content);
  LoadConfig(Utf16(folder.path()));
  EXPECT_EQ(Current(), c.expected);
}

// Names match without regard to case and the first duplicate wins, so FpsStat 4 beats the later
// fpsstat 8. Fractions are cut toward zero (2.7 gives 2, -8.9 gives -8), and numbers beyond the
// int range stop at its ends.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadConfigTest,
    ::testing::Values(
        ConfigCase{"Missing", std::nullopt, kMarked}, ConfigCase{"Empty", "", kMarked},
        ConfigCase{"OnlyBom", kBom, kMarked}, ConfigCase{"NotJson", "TraceLevel=2", kMarked},
        ConfigCase{"Truncated", R"({"TraceLevel": 2)", kMarked},
        ConfigCase{"Binary", std::string("\0\xFF\x01{", 4), kMarked},
        ConfigCase{"TooDeep", std::string(2000, '[') + std::string(2000, ']'), kMarked},
        ConfigCase{"AllSet", R"({"AVLogLevel": 48, "TraceLevel": 2, "FpsStat": 5})", {48, 2, 5}},
        ConfigCase{"WithBom", kBom + R"({"TraceLevel": 4})", {32, 4, 10}},
        ConfigCase{"LowerCaseName", R"({"tracelevel": 2})", {32, 2, 10}},
        ConfigCase{"StringOfDigits", R"({"TraceLevel": "2"})", kDefaults},
        ConfigCase{"Truncation", R"({"FpsStat": 2.7, "AVLogLevel": -8.9})", {-8, 3, 2}},
        ConfigCase{
            "Saturation", R"({"FpsStat": 1e300, "AVLogLevel": -1e300})", {INT_MIN, 3, INT_MAX}},
        ConfigCase{"FirstOfDuplicates", R"({"FpsStat": 4, "fpsstat": 8})", {32, 3, 4}},
        ConfigCase{"RootIsArray", R"([{"TraceLevel": 2}])", kDefaults},
        ConfigCase{"RootIsNumber", "5", kDefaults},
        ConfigCase{"OnlyDebugLog", R"({"DebugLog": 1})", kDefaults},
        ConfigCase{"NestedIsNotSearched", R"({"x": {"TraceLevel": 2}})", kDefaults},
        ConfigCase{"WrongTypes", R"({"AVLogLevel": null, "TraceLevel": true, "FpsStat": [5]})",
                   kDefaults},
        ConfigCase{"EmptyKeyAndNoise", R"({"": 4, "Trace Level": 2, "TraceLevel ": 2})",
                   kDefaults}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(ReadWholeFileTest, DropsALeadingByteOrderMarkOnly) {
  TempFolder temp;
  struct Case {
    const char* name;
    std::string content;
    std::string text;
  };
  const std::string large(20000, 'q');
  // Two of the three mark bytes are no mark and stay in the text, as does a whole mark that is not
  // at the start.
  const Case cases[] = {
      {"plain", "{}", "{}"},
      {"bom", kBom + "{}", "{}"},
      {"only bom", kBom, ""},
      {"short bom prefix", "\xEF\xBB", "\xEF\xBB"},
      {"bom later", "x" + kBom, "x" + kBom},
      {"large", large, large},
      {"large with bom", kBom + large, large},
      {"exactly one chunk", std::string(8192, 'c'), std::string(8192, 'c')},
      {"embedded nul", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases reuse one file, so a short content after a long one also relies on the old bytes
    // being replaced.
    WriteFile(temp.Path("file"), c.content);
    std::string out = "stale";
    EXPECT_TRUE(ReadWholeFile(Utf16(temp.Path("file")), &out));
    EXPECT_EQ(out, c.text);
  }
}

TEST(ReadWholeFileTest, FailsClearly) {
  TempFolder temp;
  std::string out = "stale";
  EXPECT_FALSE(ReadWholeFile(Utf16(temp.Path("missing")), &out));
  EXPECT_EQ(out, "");
  out = "stale";
  EXPECT_FALSE(ReadWholeFile(Utf16(temp.path()), &out));  // a folder
  EXPECT_EQ(out, "");
  // An empty file succeeds with the same empty text that a failure leaves, so only the return
  // value tells them apart.
  WriteFile(temp.Path("empty"), "");
  out = "stale";
  EXPECT_TRUE(ReadWholeFile(Utf16(temp.Path("empty")), &out));
  EXPECT_EQ(out, "");
}

// The statistics period follows the FpsStat setting and starts again each time it is due.
TEST(FpsStatElapsedTest, DueOnceThePeriodHasPassed) {
  TempFolder folder;
  WriteFile(folder.Path("OrvelVideoPlayer.conf"), R"({"FpsStat": 0})");
  LoadConfig(Utf16(folder.path()));
  int64_t start = 0;
  int32_t elapsed = -1;
  // A start of zero means that no period is running: the call stores the time and is not due, even
  // with a period of 0.
  EXPECT_FALSE(FpsStatElapsed(&start, &elapsed));  // the first call starts the period
  EXPECT_NE(start, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The next call moves `start` when it is due, so the old value is kept for comparison.
  const int64_t first = start;
  ASSERT_TRUE(FpsStatElapsed(&start, &elapsed));
  EXPECT_GE(elapsed, 5);
  EXPECT_GT(start, first);

  WriteFile(folder.Path("OrvelVideoPlayer.conf"), R"({"FpsStat": 10})");
  LoadConfig(Utf16(folder.path()));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Counts from the start set by the last due call, about 5 ms ago, against the newly loaded
  // period.
  EXPECT_FALSE(FpsStatElapsed(&start, &elapsed));

  WriteFile(folder.Path("OrvelVideoPlayer.conf"), R"({"FpsStat": 2147483647})");
  LoadConfig(Utf16(folder.path()));  // the period in ms does not fit in 32 bits
  // A period wrapped to 32 bits could turn negative and look due at once.
  EXPECT_FALSE(FpsStatElapsed(&start, &elapsed));
  // Puts the defaults back for tests that run later in this process.
  WriteFile(folder.Path("OrvelVideoPlayer.conf"), "{}");
  LoadConfig(Utf16(folder.path()));
}

}  // namespace
