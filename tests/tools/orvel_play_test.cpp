// orvel-play as a host runs it: subtitles printed as they come, hidden and shown at given times,
// the track chosen by the configuration document; every frame taken when it stops at completion;
// the loop count's plays, through either session.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

struct PlayRun {
  int status = -1;
  std::vector<std::string> lines;  // without their time stamps
};

// Runs orvel-play with `arguments` (already quoted for the shell) on the null wave device, its
// trace log in the build tree.
PlayRun Play(const std::string& arguments) {
  const std::string command = "ORVEL_WAVE_DEVICE=null XDG_DATA_HOME='" + orvel_test::BinaryDir() +
                              "/tests/tools/data' '" + orvel_test::BinaryDir() +
                              "/tools/orvel-play' " + arguments + " 2>/dev/null";
  PlayRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t stamp = text.find("] ");
    run.lines.push_back(stamp == std::string::npos ? text : text.substr(stamp + 2));
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The subtitle texts and subtitle commands among the lines, in order.
std::vector<std::string> SubtitleLines(const PlayRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : run.lines) {
    if (line.find("onSubtitleInfo") != std::string::npos ||
        line.rfind("command subtitles", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string Shown(const std::string& info) {
  return R"({"type":"onSubtitleInfo","info":")" + info + R"("})";
}
const std::string kClear = R"({"type":"onSubtitleInfo","info":""})";

std::string Clip(const std::string& name) { return "'" + orvel_test::MediaPath(name) + "'"; }

TEST(OrvelPlayTest, PrintsEachSubtitleAsItComes) {
  const PlayRun run = Play("--quiet " + Clip("subs.mkv"));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> expected = {
      Shown(R"(0,0,Default,,0,0,0,,Say \"hi\" \\ back)"),
      kClear,
      Shown(R"(1,0,Default,,0,0,0,,Line one\\NLine two)"),
      kClear,
      Shown("2,0,Default,,0,0,0,,Ünïcödé ✓ 字幕"),
      kClear,
      Shown("3,0,Default,,0,0,0,,Overlap"),
      kClear,
      Shown("4,0,Default,,0,0,0,,Last"),
      kClear,
  };
  EXPECT_EQ(SubtitleLines(run), expected);
}

// Without video the clock stays at 0, so the cue at 0 shows for the whole play, whatever the
// machine's load: hidden, it is cleared; shown again within its interval, it is not sent again.
TEST(OrvelPlayTest, HidesAndShowsTheSubtitlesAtTheGivenTimes) {
  const PlayRun run =
      Play("--quiet --at 1000,subtitles=0 --at 2000,subtitles=1 " + Clip("subs_audio.mkv"));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> expected = {Shown(R"(0,0,Default,,0,0,0,,Say \"hi\" \\ back)"),
                                             "command subtitles 0", kClear, "command subtitles 1"};
  EXPECT_EQ(SubtitleLines(run), expected);
}

TEST(OrvelPlayTest, ConfigurationChoosesTheSubtitleTrack) {
  const struct {
    const char* config;
    const char* first;  // null: none
  } cases[] = {
      {R"({"subtitle_track_language":"fra"})", "0,0,Default,,0,0,0,,Un 1"},
      {R"({"subtitle_track_language":"eng"})", R"(0,0,Default,,0,0,0,,Say \"hi\" \\ back)"},
      {R"({"subtitle_track_language":"deu"})", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // Ended by its time-out, well after the first cue.
    const PlayRun run =
        Play("--quiet --timeout 2 --config '" + std::string(c.config) + "' " + Clip("subs.mkv"));
    EXPECT_EQ(run.status, 3);
    const std::vector<std::string> lines = SubtitleLines(run);
    if (c.first == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), Shown(c.first));
    }
  }
}

// The last frame may still wait in the Player's pool when the completion comes: a host that stops
// at completion takes it first. The two pictures are handed over at once, and the host is still
// saving the first when the completion comes.
TEST(OrvelPlayTest, StopsAtCompletionWithEveryFrameTaken) {
  for (const char* session : {"", "--facade "}) {
    SCOPED_TRACE(*session != '\0' ? session : "the Player");
    const orvel_test::TempFolder folder;
    const PlayRun run = Play(std::string("--quiet --png '") + folder.path() + "' --png-every 1 " +
                             session + Clip("mpeg4_2_720p.avi"));
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "end: 2 frames taken");
    for (const char* png : {"frame-000000.png", "frame-000001.png"}) {
      EXPECT_EQ(access(folder.Path(png).c_str(), F_OK), 0) << png;
    }
  }
}

// Each play but the last starts again from the beginning (a precise seek, so onSeekCompleted),
// and only the last end is reported.
TEST(OrvelPlayTest, PlaysTheLoopCountAndReportsTheLastEnd) {
  for (const char* session : {"", "--facade "}) {
    SCOPED_TRACE(*session != '\0' ? session : "the Player");
    const PlayRun run = Play(std::string("--quiet --loop 2 ") + session + Clip("short.mp4"));
    ASSERT_EQ(run.status, 0);
    const auto count = [&run](const std::string& line) {
      return std::count(run.lines.begin(), run.lines.end(), line);
    };
    EXPECT_EQ(count(R"({"type":"onSeekCompleted"})"), 1);
    EXPECT_EQ(count(R"({"type":"onPlayCompleted"})"), 1);
  }
}

TEST(OrvelPlayTest, SubtitlesActionTakesZeroOrOne) {
  for (const char* action : {"100,subtitles=2", "100,subtitles=", "100,subtitles=x"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(Play(std::string("--at ") + action + " " + Clip("subs.mkv")).status, 2);
  }
}

}  // namespace
