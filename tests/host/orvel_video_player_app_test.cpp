// The video player application as the client runs it: orvel-host starts orvel-player on real
// clips and drives it over the pipes and the shared memory. The order of the messages, the pixels
// and the letterbox read back from the mapping, every host command, a failed preparation, Stop,
// a host that goes away, and nothing left in /dev/shm afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

extern char** environ;

namespace {

using orvel_test::MediaPath;
using orvel_test::WaitFor;

constexpr int kRunTimeoutMs = 120000;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything a command prints on its standard output.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[65536];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// A process's state letter from /proc, or 0 once it is gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

bool ProcessGone(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Names in /dev/shm that a player process with `pid` made.
std::vector<std::string> ShmNamesOf(pid_t pid) {
  char hex[16];
  snprintf(hex, sizeof(hex), "%08X", static_cast<unsigned>(pid));
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.find("KESTRUNE_ORVEL_QUENLO_VIDEO_FM_") != std::string::npos &&
          name.find(hex) != std::string::npos) {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  return names;
}

// One run of orvel-host, its output collected line by line; the trace log of the player goes
// into a folder of the run's own.
class HostRun {
 public:
  HostRun() { setenv("XDG_DATA_HOME", folder_.path().c_str(), 1); }
  ~HostRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  bool Start(const std::vector<std::string>& options, const std::string& input) {
    std::vector<std::string> args = {ORVEL_HOST_TOOL};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned =
        posix_spawn(&pid_, ORVEL_HOST_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      pid_ = -1;
      return false;
    }
    reader_ = std::thread([this, fd = out[0]] { Read(fd); });
    return true;
  }

  // Waits for the host to end: its exit status, or -1 at the deadline.
  int Wait(int timeout_ms = kRunTimeoutMs) {
    const long long deadline = orvel_test::MonotonicMs() + timeout_ms;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (orvel_test::MonotonicMs() > deadline) return -1;
      orvel_test::SleepMs(5);
    }
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void KillHost() { kill(pid_, SIGKILL); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // The index of the first line that starts with `prefix`, or -1.
  int Find(const std::string& prefix) {
    const auto lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  int CountOf(const std::string& line) {
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  pid_t PlayerPid() {
    const int at = Find("player ");
    return at < 0 ? -1 : std::stoi(Lines()[at].substr(7));
  }
  std::string Log() {
    return ReadText(folder_.Path("Orvel/logs/playersdk/OrvelVideoPlayer64.log"));
  }
  std::string Output() {
    std::string all;
    for (const std::string& line : Lines()) all += line.substr(0, 160) + "\n";
    return all;
  }
  const orvel_test::TempFolder& folder() const { return folder_; }

 private:
  void Read(int fd) {
    std::string pending;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
      pending.append(chunk, static_cast<size_t>(n));
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    close(fd);
  }

  orvel_test::TempFolder folder_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

// Every frame of a clip as BGRA bytes, decoded (and scaled) by the ffmpeg command.
std::vector<std::string> ClipFrames(const std::string& clip, int width, int height,
                                    const std::string& scale = "") {
  const std::string vf = scale.empty() ? "" : " -vf scale=" + scale + ":flags=area";
  const std::string all =
      CommandOutput("ffmpeg -nostdin -v error -i " + clip + vf + " -f rawvideo -pix_fmt bgra -");
  const size_t size = static_cast<size_t>(width) * height * 4;
  std::vector<std::string> frames;
  for (size_t at = 0; at + size <= all.size(); at += size) frames.push_back(all.substr(at, size));
  return frames;
}

std::string PngPixels(const std::string& path) {
  return CommandOutput("ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt bgra -");
}

// The mean absolute difference per byte of `region` (rows of `width` pixels from row `top` of an
// image `image_width` wide) against `frame`.
double MeanDifference(const std::string& image, int image_width, int top, int height,
                      const std::string& frame, int width, int left) {
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 4; ++x) {
      const size_t at = (static_cast<size_t>(top + y) * image_width + left) * 4 + x;
      sum += static_cast<uint64_t>(
          std::abs(static_cast<uint8_t>(image[at]) -
                   static_cast<uint8_t>(frame[static_cast<size_t>(y) * width * 4 + x])));
    }
  }
  return static_cast<double>(sum) / (static_cast<double>(width) * height * 4);
}

// The PNG files written by a run.
std::vector<std::string> Pngs(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".png")
        files.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(OrvelVideoPlayerAppTest, PlaysAClipThroughThePipesAndTheSharedMemory) {
  HostRun run;
  const std::string png = run.folder().path();
  ASSERT_TRUE(run.Start({"--quiet", "--png", png, "--png-every", "12"}, MediaPath("short.mp4")));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const pid_t player = run.PlayerPid();
  ASSERT_GT(player, 0);
  // 1000 is the player's first message; the block is named before the first frame is told.
  EXPECT_EQ(run.Find("1000 KESTRUNE_ORVEL_QUENLO_VIDEO_FM_EVENT_"), run.Find("player ") + 1)
      << run.Output();
  const int created = run.Find("1001 KESTRUNE_ORVEL_QUENLO_VIDEO_FM_");
  ASSERT_GT(created, 0) << run.Output();
  EXPECT_EQ(run.Find("1003 first 320x240 kind 0"), created + 1) << run.Output();
  EXPECT_GT(run.Find("1006 {\"type\":\"onPlayPrepare\",\"code\":0,\"duration\":2000,"), 0);
  EXPECT_EQ(run.CountOf("1006 {\"type\":\"onPlayCompleted\"}"), 1) << run.Output();
  EXPECT_GT(run.Find("send Stop"), run.Find("1006 {\"type\":\"onPlayCompleted\"}"));
  EXPECT_EQ(run.Lines().back(), "exit 0");
  EXPECT_EQ(run.Find("1002"), -1);  // the player-process object is never destroyed
  EXPECT_EQ(ShmNamesOf(player), std::vector<std::string>{});

  // Every frame read from the block is one of the clip's frames.
  const auto frames = ClipFrames(MediaPath("short.mp4"), 320, 240);
  ASSERT_EQ(frames.size(), 50u);
  const auto files = Pngs(png);
  ASSERT_GE(files.size(), 3u) << run.Output();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string pixels = PngPixels(file);
    ASSERT_EQ(pixels.size(), 320u * 240 * 4);
    double best = 1e9;
    for (const std::string& frame : frames) {
      best = std::min(best, MeanDifference(pixels, 320, 0, 240, frame, 320, 0));
    }
    // libyuv's conversion against FFmpeg's: a rounding apart, never another frame.
    EXPECT_LT(best, 3.0);
  }
}

TEST(OrvelVideoPlayerAppTest, FramesAreLetterboxedToTheOutputSize) {
  HostRun run;
  const std::string png = run.folder().path();
  ASSERT_TRUE(run.Start({"--quiet", "--output", "400x400", "--png", png, "--png-every", "20"},
                        MediaPath("short.mp4")));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  EXPECT_GT(run.Find("1003 first 400x400 kind 0"), 0) << run.Output();
  const auto frames = ClipFrames(MediaPath("short.mp4"), 400, 300, "400:300");
  ASSERT_EQ(frames.size(), 50u);
  const auto files = Pngs(png);
  ASSERT_GE(files.size(), 2u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string pixels = PngPixels(file);
    ASSERT_EQ(pixels.size(), 400u * 400 * 4);
    // 320 x 240 fills the width: 400 x 300 at top 50, opaque black above and below.
    for (int y : {0, 49, 350, 399}) {
      for (int x = 0; x < 400; ++x) {
        const size_t at = (static_cast<size_t>(y) * 400 + x) * 4;
        ASSERT_EQ(pixels.substr(at, 4), std::string("\0\0\0\xFF", 4)) << x << "," << y;
      }
    }
    double best = 1e9;
    for (const std::string& frame : frames) {
      best = std::min(best, MeanDifference(pixels, 400, 50, 300, frame, 400, 0));
    }
    EXPECT_LT(best, 4.0);
  }
}

// Progress texts: localtime and curTime of each.
std::vector<std::pair<double, double>> Progress(const std::vector<std::string>& lines,
                                                size_t from) {
  static const std::regex pattern(
      R"re("localtime": ([0-9.]+), "curpts": [0-9.-]+, "curTime": ([0-9.-]+))re");
  std::vector<std::pair<double, double>> points;
  for (size_t i = from; i < lines.size(); ++i) {
    std::smatch match;
    if (std::regex_search(lines[i], match, pattern)) {
      points.emplace_back(std::stod(match[1]), std::stod(match[2]));
    }
  }
  return points;
}

TEST(OrvelVideoPlayerAppTest, HostCommandsReachThePlayback) {
  HostRun run;
  ASSERT_TRUE(
      run.Start({"--cmd", R"(p0 SetLoopCount {"loopCount":2})",
                 "--cmd", R"(p0.2 StartSubtitleTrack {})",
                 "--cmd", R"(p0.2 SetCallbackInterval {"value":100})",
                 "--cmd", R"(p0.2 SetSpeed {"speed":0})",
                 "--cmd", R"(p0.2 SetSpeed {"speed":-1.5})",
                 "--cmd", R"(p0.2 SetSpeed {"speed":2.0})",
                 "--cmd", R"(p0.2 SetVolume {"value":0.5})",
                 "--cmd", R"(p0.2 SetPriorityClass {"priority":"BELOW_NORMAL_PRIORITY_CLASS"})",
                 "--cmd", R"(p0.2 SetPriorityClass {"priority":"below_normal_priority_class"})",
                 "--cmd", R"(p0.5 Seek {"value":0.5})",
                 "--cmd", R"(p0.9 Pause {})",
                 "--cmd", R"(p1.9 Resume {})",
                 "--cmd", R"(p2.1 StopSubtitleTrack {})"},
                MediaPath("clip.mkv")));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const auto lines = run.Lines();
  const std::string log = run.Log();
  // Seek: a precise seek is reported.
  EXPECT_GT(run.Find("1006 {\"type\":\"onSeekCompleted\"}"), run.Find("send Seek")) << run.Output();
  // SetSpeed 2.0 (after the preparation): media time runs twice as fast as the clock; 0 and a
  // negative speed are refused before they reach the facade.
  const auto points = Progress(lines, static_cast<size_t>(run.Find("send SetSpeed")));
  ASSERT_GE(points.size(), 3u) << run.Output();
  bool doubled = false;
  bool interval_100 = false;
  for (size_t i = 1; i < points.size(); ++i) {
    const double clock = points[i].first - points[i - 1].first;
    const double media = points[i].second - points[i - 1].second;
    if (clock > 50 && media > 1.7 * clock) doubled = true;
    if (clock > 0 && clock < 170) interval_100 = true;  // SetCallbackInterval 100 (was 200)
  }
  EXPECT_TRUE(doubled) << run.Output();
  EXPECT_TRUE(interval_100) << run.Output();
  EXPECT_NE(log.find("SetSpeed 0.000000 refused"), std::string::npos);
  EXPECT_NE(log.find("SetSpeed -1.500000 refused"), std::string::npos);
  // SetVolume 0.5 and both subtitle commands reach the facade (its commands 2 and 7).
  EXPECT_NE(log.find("cmd-2 player"), std::string::npos);
  const size_t first_subtitle = log.find("cmd-7 player");
  ASSERT_NE(first_subtitle, std::string::npos);
  EXPECT_NE(log.find("cmd-7 player", log.find("end", first_subtitle)), std::string::npos);
  // SetPriorityClass: the table's name only, exactly spelt; as root it succeeds.
  EXPECT_NE(log.find("SetPriorityClass: priority = 00004000, ret = "), std::string::npos);
  EXPECT_EQ(log.find("SetPriorityClass: priority", log.find("SetPriorityClass: priority") + 1),
            std::string::npos);
  // Pause: no progress between the pause and the resume.
  const int pause = run.Find("send Pause");
  const int resume = run.Find("send Resume");
  ASSERT_GT(resume, pause);
  int progress_while_paused = 0;
  for (int i = pause + 2; i < resume; ++i) {
    if (lines[i].find("onPlayProgress") != std::string::npos) ++progress_while_paused;
  }
  EXPECT_EQ(progress_while_paused, 0) << run.Output();
  // SetLoopCount 2 with a player: the engine plays twice (media time starts again) and reports
  // completion once, after the second play.
  bool restarted = false;
  const auto all = Progress(lines, 0);
  for (size_t i = 1; i < all.size(); ++i)
    restarted = restarted || all[i].second + 1000 < all[i - 1].second;
  EXPECT_TRUE(restarted) << run.Output();
  EXPECT_EQ(run.CountOf("1006 {\"type\":\"onPlayCompleted\"}"), 1);
  EXPECT_EQ(lines.back(), "exit 0");
}

TEST(OrvelVideoPlayerAppTest, FailedPreparationIsPlayFailed) {
  HostRun run;
  ASSERT_TRUE(run.Start({}, run.folder().Path("missing.mp4")));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  EXPECT_GT(run.Find("1005 -1"), run.Find("1000 ")) << run.Output();
  EXPECT_EQ(run.Find("1006"), -1) << run.Output();
  EXPECT_EQ(run.Find("1001"), -1);
  EXPECT_EQ(run.Lines().back(), "exit 0");
}

TEST(OrvelVideoPlayerAppTest, StopEndsAPlayerWithoutAVideo) {
  HostRun run;
  // The video information names no URL: no player, commands that need one do nothing, and Stop
  // still ends the process.
  ASSERT_TRUE(run.Start({"--videoinfo", R"({"videourl":""})", "--cmd", R"(0.2 Pause {})", "--cmd",
                         R"(0.2 SetLoopCount {"loopCount":3})", "--stop-at", "0.5"},
                        "unused"));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  EXPECT_GT(run.Find("1000 "), 0);
  EXPECT_EQ(run.Find("1006"), -1);
  EXPECT_EQ(run.Lines().back(), "exit 0");
  EXPECT_EQ(ShmNamesOf(run.PlayerPid()), std::vector<std::string>{});
}

TEST(OrvelVideoPlayerAppTest, PlayerEndsWhenTheHostIsKilled) {
  HostRun run;
  ASSERT_TRUE(run.Start({"--quiet", "--timeout", "100"}, MediaPath("long.mp4")));
  ASSERT_TRUE(WaitFor([&] { return run.Find("1003 first") >= 0; }, kRunTimeoutMs)) << run.Output();
  const pid_t player = run.PlayerPid();
  ASSERT_GT(player, 0);
  ASSERT_FALSE(ProcessGone(player));
  run.KillHost();
  ASSERT_EQ(run.Wait(), 128 + SIGKILL);
  const long long killed = orvel_test::MonotonicMs();
  ASSERT_TRUE(WaitFor([&] { return ProcessGone(player); }, 10000));
  // The command pipe's end is seen within one poll of the receive thread.
  EXPECT_LT(orvel_test::MonotonicMs() - killed, 1000);
  EXPECT_EQ(ShmNamesOf(player), std::vector<std::string>{});
}

TEST(OrvelVideoPlayerAppTest, PlayerExitCodesWithoutAHost) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 254},                          // no ipc: StartApp -2
      {{"-ipc"}, 254},                    // an empty ipc
      {{"-ipc", "nobody-listens"}, 255},  // the pipes cannot be connected: -1
      {{"-ipc", "../escape"}, 255},       // a suffix that names a folder is refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    orvel_test::TempFolder folder;
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    std::vector<std::string> args = {ORVEL_PLAYER_TOOL};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ORVEL_PLAYER_TOOL, nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    // The log was opened before the pipes were tried.
    EXPECT_NE(ReadText(folder.Path("Orvel/logs/playersdk/OrvelVideoPlayer64.log"))
                  .find("Player SDK Version: 1.5.6.0.5eade7a7"),
              std::string::npos);
    EXPECT_EQ(ShmNamesOf(pid), std::vector<std::string>{});
  }
}

}  // namespace
