// The video player application as the client runs it: orvel-host starts orvel-player on real
// clips and drives it over the pipes and the shared memory. The order of the messages, the pixels
// and the letterbox read back from the mapping, hardware frames whose textures an unprivileged
// host imports, textures it may not import, every host command, a failed preparation, Stop, a
// host that goes away, and nothing left in /dev/shm afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "core/text_utils.h"
#include "gpu/nv_render.h"
#include "host/ipc_pipe.h"
#include "host/video_info.h"
#include "host_test_util.h"
#include "orvel/player_app.h"
#include "orvel/video_player.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "support/texture_pictures.h"

extern char** environ;

namespace {

using orvel_test::MediaPath;
using orvel_test::WaitFor;

constexpr int kRunTimeoutMs = 120000;

using orvel_test::CommandOutput;
using orvel_test::ReadText;
using orvel_test::ShmNamesOf;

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

// One run of orvel-host, its output collected line by line; the trace log of the player goes
// into a folder of the run's own.
class HostRun {
 public:
  HostRun() { env_["XDG_DATA_HOME"] = folder_.path(); }
  ~HostRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // A variable of orvel-host's environment, which the player inherits.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

  // Runs orvel-host without privileges over other processes: a test run by root runs it as user
  // nobody, with the run's folder open to it and its pipes in a folder of its own. The build tree
  // may lie where nobody cannot go (a clone in /root): what nobody runs and reads is copied into
  // the run's folder.
  void Unprivileged() {
    if (geteuid() != 0) return;
    as_nobody_ = true;
    chmod(folder_.path().c_str(), 0777);
    const std::string runtime = folder_.Path("run");
    mkdir(runtime.c_str(), 0777);
    chmod(runtime.c_str(), 0777);
    env_["XDG_RUNTIME_DIR"] = runtime;
  }

  // Runs orvel-host in a process group of its own, as a shell runs a job, so that SignalGroup
  // can signal it as a terminal does.
  void OwnProcessGroup() { own_group_ = true; }
  void SignalGroup(int signal_number) { kill(-pid_, signal_number); }
  void SignalHost(int signal_number) { kill(pid_, signal_number); }

  bool Start(const std::vector<std::string>& options, const std::string& input) {
    std::vector<std::string> args = {Reachable(ORVEL_HOST_TOOL)};
    if (as_nobody_) {
      args.insert(args.begin(),
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    bool player_given = false;
    for (size_t i = 0; i < options.size(); ++i) {
      args.push_back(options[i]);
      if (options[i] == "--player" && i + 1 < options.size()) {
        args.push_back(Reachable(options[++i]));
        player_given = true;
      }
    }
    if (as_nobody_ && !player_given) {
      // The player finds the library beside it.
      Reachable(ORVEL_PRODUCT_LIBRARY);
      args.insert(args.end(), {"--player", Reachable(ORVEL_PLAYER_TOOL)});
    }
    args.push_back(Reachable(input));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env_.count(entry.substr(0, entry.find('='))) == 0) env_storage.push_back(entry);
    }
    for (const auto& [name, value] : env_) env_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group_) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int spawned =
        posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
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

  // `path` as nobody reaches it: itself, or for an unprivileged run a copy in the run's folder.
  std::string Reachable(const std::string& path) {
    if (!as_nobody_) return path;
    const std::string copy = folder_.Path(std::filesystem::path(path).filename().string());
    std::error_code error;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) return path;
    chmod(copy.c_str(), 0755);
    return copy;
  }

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
  std::map<std::string, std::string> env_;  // set for orvel-host on top of ours
  bool as_nobody_ = false;
  bool own_group_ = false;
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

// Where each beep of a clip's audio starts, in ms: a loud sample after at least 100 ms of quiet.
std::vector<double> BeepOnsetsMs(const std::string& clip) {
  const std::string pcm = CommandOutput("ffmpeg -nostdin -v error -i " + clip +
                                        " -map 0:a -ac 1 -ar 44100 -f s16le -acodec pcm_s16le -");
  std::vector<double> onsets;
  size_t last_loud = 0;
  bool any_loud = false;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int16_t sample =
        static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
    if (std::abs(sample) < 3000) continue;
    const size_t at = i / 2;
    if (!any_loud || at - last_loud > 4410) onsets.push_back(static_cast<double>(at) / 44.1);
    last_loud = at;
    any_loud = true;
  }
  return onsets;
}

// The last column of each line of orvel-host's --timing file (the block's frame serial) for the
// frames it read, in the order read.
std::vector<uint64_t> SerialsRead(const std::string& timing) {
  std::istringstream lines(ReadText(timing));
  std::vector<uint64_t> serials;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long long index = 0, ms = 0, held = 0;
    unsigned width = 0, height = 0, kind = 0;
    uint64_t serial = 0;
    if ((fields >> index >> ms >> width >> height >> kind >> held >> serial) && held >= 0) {
      serials.push_back(serial);
    }
  }
  return serials;
}

// The pixels of the PNG files frame-000000.png, frame-000001.png, ... of `folder` up to the first
// one missing, as RGBA rows of `width` x `height`.
std::vector<std::vector<uint8_t>> PngSequenceRgba(const std::string& folder, int width,
                                                  int height) {
  const std::string all = CommandOutput("ffmpeg -nostdin -v error -i " + folder +
                                        "/frame-%06d.png -f rawvideo -pix_fmt rgba -");
  const size_t size = static_cast<size_t>(width) * height * 4;
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + size <= all.size(); at += size) {
    pictures.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                          all.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return pictures;
}

// Hardware decoding through the player process: ORVEL_HW_FRAMES comes from orvel-host's
// environment, every frame is a whole hardware frame block, and a host without privileges over
// other processes (the player stays dumpable) imports each texture of the ring once. Every picture
// it reads back in steady play is the one its block names, never one a later frame wrote (the
// converter's ring): the flashes show with the frames that begin the beeps.
TEST(OrvelVideoPlayerAppTest, HardwareFramesAreTexturesThatAnUnprivilegedHostImports) {
  const std::string clip = MediaPath("clip.mp4");
  int width = 0, height = 0;
  const auto reference = orvel_test::DecodedPicturesRgba(clip, 0, &width, &height);
  ASSERT_EQ(reference.size(), 100u);
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> pictures(reference.begin(),
                                                                 reference.end());
  const std::vector<double> beeps = BeepOnsetsMs(clip);
  ASSERT_EQ(beeps.size(), 4u);

  HostRun run;
  run.Unprivileged();
  run.SetEnv("ORVEL_HW_FRAMES", "vulkan-upload");
  const std::string png = run.folder().path();
  const std::string timing = run.folder().Path("timing.txt");
  // An output size too: a block is never fitted into it.
  ASSERT_TRUE(run.Start(
      {"--quiet", "--output", "640x480", "--initstatus", R"({"volume":1.0,"hard_decode":1})",
       "--png", png, "--png-every", "1", "--timing", timing},
      clip));
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const pid_t player = run.PlayerPid();
  ASSERT_GT(player, 0);
  EXPECT_NE(run.Log().find("avcodec open hw ret-0"), std::string::npos) << run.Log();
  const int created = run.Find("1001 KESTRUNE_ORVEL_QUENLO_VIDEO_FM_");
  ASSERT_GT(created, 0) << run.Output();
  EXPECT_EQ(run.Find("1003 first 1000x10 kind 1"), created + 1) << run.Output();
  EXPECT_EQ(run.Find("1003 frame "), -1) << "the kind or size changed\n" << run.Output();
  // Each texture of the converter's ring is taken from the player once.
  int imported = 0;
  for (const std::string& line : run.Lines()) {
    if (line.rfind("texture ", 0) != 0) continue;
    EXPECT_NE(line.find(" 320x240 imported from pid " + std::to_string(player) + " fd "),
              std::string::npos)
        << line;
    ++imported;
  }
  EXPECT_EQ(imported, static_cast<int>(kSharedTextureRing)) << run.Output();
  EXPECT_EQ(ShmNamesOf(player), std::vector<std::string>{});

  const std::vector<uint64_t> serials = SerialsRead(timing);
  const auto shown = PngSequenceRgba(png, width, height);
  ASSERT_EQ(Pngs(png).size(), serials.size()) << run.Output();
  ASSERT_EQ(shown.size(), serials.size());
  ASSERT_GE(shown.size(), 50u) << run.Output();
  const double frame_ms = 1000.0 * (pictures.back().first - pictures.front().first) /
                          static_cast<double>(pictures.size() - 1);
  std::vector<double> offsets;
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " read, serial " + std::to_string(serials[i]));
    ASSERT_GE(serials[i], 1u);
    ASSERT_LE(serials[i], pictures.size());
    const auto& [time_ms, picture] = pictures[serials[i] - 1];
    const std::vector<uint8_t>& rgba = shown[i];
    // The first frames are handed over at once, faster than one frame a period: the ring then
    // keeps a texture for less than the two periods it leaves a host in steady play.
    if (serials[i] > kSharedTextureRing) {
      EXPECT_LT(orvel_test::MeanDifference(rgba, picture), 3.0);
    }
    double mean = 0;
    for (const uint8_t byte : rgba) mean += byte;
    if (rgba.empty() || mean / static_cast<double>(rgba.size()) < 240) continue;
    double nearest = beeps.front();
    for (const double beep : beeps) {
      if (std::abs(beep - static_cast<double>(time_ms)) < std::abs(nearest - time_ms)) {
        nearest = beep;
      }
    }
    offsets.push_back(static_cast<double>(time_ms) - nearest);
  }
  // The flashes at 1, 2 and 3 s at least (the first frames come at once, and the host may take
  // the block of a later one).
  ASSERT_GE(offsets.size(), 3u) << run.Output();
  for (const double offset : offsets) EXPECT_LE(std::abs(offset), frame_ms) << offset << " ms";
}

// A player process of the test's own around the real application run (pipes, event, shared
// memory) and the facade with hardware decoding. Its blocks name textures that the host may not
// import, as ORVEL_TEST_REFUSAL says: "nondumpable" (the process is made non-dumpable), "ended"
// (the pid of a process that has ended), "uuid" (another device).
class RefusedTexturesApp final : public PlayerApp {
 public:
  using PlayerApp::Run;
  RefusedTexturesApp(std::string refusal, uint32_t ended_pid)
      : refusal_(std::move(refusal)), ended_pid_(ended_pid) {}
  ~RefusedTexturesApp() override { DeleteSDKVideoPlayer(player_); }

  void OnRunApp() override {
    std::string text;
    Base64Decode(WideToMultiByte(CP_UTF8, GetArg(u"videoinfo", u"")), &text);
    VideoInfo info;
    ReadVideoInfo(text, "localhost", &info);
    IVideoPlayer* player =
        CreateSDKVideoPlayer(info.videourl.c_str(), 0, R"({"init_status":"{\"hard_decode\":1}"})",
                             &Frame, &Notify, nullptr, this);
    player_ = player;
    if (player != nullptr) player->Play();
  }
  void OnExitApp() override {}
  void OnCommand(const std::string& name, const std::string& /*json*/) override {
    if (name != "Stop") return;
    if (IVideoPlayer* player = player_.load()) player->Close();
    Exit();
  }

 private:
  static int Frame(void* user, const uint8_t* data, int width, int height, int /*stride*/,
                   int hardware) {
    auto* app = static_cast<RefusedTexturesApp*>(user);
    if (hardware == 0) {
      app->WriteVideoFrame(width, height, data, VIDEO_FM_KIND_ARGB, -1, -1);
      return 0;
    }
    HardwareFrameBlock block;
    memcpy(&block, data, sizeof(block));
    if (app->refusal_ == "ended") block.texture.pid = app->ended_pid_;
    if (app->refusal_ == "uuid") block.texture.device_uuid[0] ^= 1;
    std::vector<uint8_t> bytes(data, data + HW_FRAME_BLOCK_BYTES);
    memcpy(bytes.data(), &block, sizeof(block));
    app->WriteVideoFrame(width, height, bytes.data(), VIDEO_FM_KIND_HW_BLOCK, -1, -1);
    return 0;
  }
  static int Notify(void* user, const char* json) {
    static_cast<RefusedTexturesApp*>(user)->SendNotify(json);
    return 0;
  }

  const std::string refusal_;
  const uint32_t ended_pid_;
  std::atomic<IVideoPlayer*> player_{nullptr};  // set by OnRunApp (main thread) once
};

ORVEL_CHILD_ROLE(RefusedTexturesPlayer) {
  const char* refusal = getenv("ORVEL_TEST_REFUSAL");
  if (refusal == nullptr) return 100;
  if (std::string(refusal) == "nondumpable" && prctl(PR_SET_DUMPABLE, 0) != 0) return 101;
  // A process that has ended and been reaped: its pid names nobody.
  pid_t ended = -1;
  char true_path[] = "/bin/true";
  char* true_argv[] = {true_path, nullptr};
  int status = 0;
  if (posix_spawn(&ended, true_path, nullptr, nullptr, true_argv, environ) != 0 ||
      waitpid(ended, &status, 0) != ended) {
    return 102;
  }
  RefusedTexturesApp app(refusal, static_cast<uint32_t>(ended));
  return app.Run();
}

std::string TestBinary() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A texture that cannot be imported is reported once per generation, with the reason; the host
// reads every block on, writes no picture and ends the run as usual.
TEST(OrvelVideoPlayerAppTest, TexturesThatCannotBeImportedAreReported) {
  const struct {
    const char* refusal;
    const char* reported;
  } cases[] = {
      {"nondumpable", " refused EPERM ("},
      {"ended", " refused ESRCH ("},
      {"uuid", " refused UUID ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    HostRun run;
    run.Unprivileged();
    run.SetEnv("ORVEL_HW_FRAMES", "vulkan-upload");
    run.SetEnv("ORVEL_TEST_CHILD_ROLE", "RefusedTexturesPlayer");
    run.SetEnv("ORVEL_TEST_REFUSAL", c.refusal);
    const std::string png = run.folder().path();
    ASSERT_TRUE(run.Start({"--quiet", "--player", TestBinary(), "--png", png, "--png-every", "1"},
                          MediaPath("short.mp4")));
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_GT(run.Find("1003 first 1000x10 kind 1"), 0) << run.Output();
    int refused = 0;
    for (const std::string& line : run.Lines()) {
      if (line.rfind("texture ", 0) != 0) continue;
      EXPECT_NE(line.find(c.reported), std::string::npos) << line;
      ++refused;
    }
    EXPECT_EQ(refused, static_cast<int>(kSharedTextureRing)) << run.Output();  // each, once
    EXPECT_TRUE(Pngs(png).empty());
    unsigned told = 0, read = 0;
    const int frames = run.Find("frames ");
    ASSERT_GT(frames, 0);
    ASSERT_EQ(sscanf(run.Lines()[frames].c_str(), "frames %u read %u", &told, &read), 2);
    EXPECT_GT(told, 10u);
    EXPECT_EQ(read, told);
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
                 "--cmd", R"(p0.2 SetSpeed {"speed":0.004})",
                 "--cmd", R"(p0.2 SetSpeed {"speed":1e30})",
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
  // SetSpeed 2.0 (after the preparation): media time runs twice as fast as the clock; 0, a
  // negative speed and ones that are no whole percentage are refused before they reach the
  // facade.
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
  EXPECT_NE(log.find("SetSpeed 0.004000 refused"), std::string::npos);
  EXPECT_NE(log.find("SetSpeed 1000000015047466219876688855040.000000 refused"), std::string::npos);
  EXPECT_EQ(log.find("SetSpeed 0.004000 ignored"), std::string::npos);  // the facade's refusal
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
  // The player ends after Stop with 0; the host says the play failed.
  ASSERT_EQ(run.Wait(), 1) << run.Output();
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

// SIGTERM, SIGINT and SIGHUP to the player end it as the host going away does: the exit hook
// removes its objects, and its status says which signal (128 + its number).
TEST(OrvelVideoPlayerAppTest, TerminationSignalsEndThePlayerWithNothingLeft) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    HostRun run;
    ASSERT_TRUE(run.Start({"--quiet", "--timeout", "100"}, MediaPath("long.mp4")));
    ASSERT_TRUE(WaitFor([&] { return run.Find("1003 first") >= 0; }, kRunTimeoutMs))
        << run.Output();
    const pid_t player = run.PlayerPid();
    ASSERT_GT(player, 0);
    ASSERT_EQ(ShmNamesOf(player).size(), 3u);  // the block, the event and its guard
    ASSERT_EQ(kill(player, signal_number), 0);
    // The host sees the player end and reports its status as its own.
    EXPECT_EQ(run.Wait(), 128 + signal_number) << run.Output();
    EXPECT_EQ(run.Lines().back(), "exit " + std::to_string(128 + signal_number));
    EXPECT_EQ(ShmNamesOf(player), std::vector<std::string>{});
    EXPECT_NE(run.Log().find("[warn] signal " + std::to_string(signal_number) +
                             ": the player process ends"),
              std::string::npos);
  }
}

// Ctrl-C (SIGINT to the terminal's process group), SIGTERM to the host and SIGHUP to the group
// (the terminal closing): the host stops its player with "Stop", the player ends with 0 and
// leaves nothing, and the host's own status says which signal it was (128 + its number).
TEST(OrvelVideoPlayerAppTest, TheHostStopsItsPlayerOnATerminationSignal) {
  const struct {
    int signal_number;
    bool group;  // to the host's process group, as a terminal signals; else to the host alone
  } cases[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    HostRun run;
    run.OwnProcessGroup();
    ASSERT_TRUE(run.Start({"--quiet", "--timeout", "100"}, MediaPath("long.mp4")));
    ASSERT_TRUE(WaitFor([&] { return run.Find("1003 first") >= 0; }, kRunTimeoutMs))
        << run.Output();
    const pid_t player = run.PlayerPid();
    ASSERT_GT(player, 0);
    if (c.group) {
      run.SignalGroup(c.signal_number);
    } else {
      run.SignalHost(c.signal_number);
    }
    EXPECT_EQ(run.Wait(), 128 + c.signal_number) << run.Output();
    const int signalled = run.Find("signal " + std::to_string(c.signal_number));
    EXPECT_GE(signalled, 0) << run.Output();
    EXPECT_GT(run.Find("send Stop"), signalled);
    EXPECT_EQ(run.Lines().back(), "exit 0");
    EXPECT_TRUE(ProcessGone(player));
    EXPECT_EQ(ShmNamesOf(player), std::vector<std::string>{});
  }
}

// A player that never connects: Ctrl-C still ends the host at once, the player with it, and a
// player that ends without connecting ends the host's wait at once, with 3.
TEST(OrvelVideoPlayerAppTest, TheHostEndsWhileItsPlayerHasNotConnected) {
  const struct {
    const char* name;
    const char* script;
    bool signal;
    int status;
  } cases[] = {
      {"Ctrl-C", "exec sleep 60", true, 128 + SIGINT},
      {"player ended", "exit 7", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvel_test::TempFolder folder;
    const std::string player = folder.Path("player.sh");
    {
      std::ofstream script(player);
      script << "#!/bin/sh\n" << c.script << "\n";
    }
    chmod(player.c_str(), 0755);
    HostRun run;
    run.OwnProcessGroup();
    ASSERT_TRUE(run.Start({"--quiet", "--player", player}, MediaPath("clip.mp4")));
    ASSERT_TRUE(WaitFor([&] { return run.PlayerPid() > 0; }, kRunTimeoutMs)) << run.Output();
    const pid_t pid = run.PlayerPid();
    if (c.signal) run.SignalGroup(SIGINT);
    // Well before the 20 s the host waits for a connection.
    EXPECT_EQ(run.Wait(10000), c.status) << run.Output();
    EXPECT_TRUE(ProcessGone(pid));
  }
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

// Starts orvel-player for a host of the test's own on the pipes of `suffix`, with the video
// information `videoinfo` and its log under `data_home`. Its pid, or -1.
pid_t StartPlayer(const std::string& suffix, const std::string& videoinfo,
                  const std::string& data_home) {
  std::vector<std::string> args = {
      ORVEL_PLAYER_TOOL, "-ipc", suffix, "-videoinfo", Base64Encode(videoinfo), "-initstatus",
      Base64Encode("{}")};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Waits up to `timeout_ms` for the child `pid` to end: its exit status, or -1 at the deadline.
int WaitForExit(pid_t pid, int timeout_ms) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a player that a failed test leaves running: SIGTERM first, on which it removes its
// objects, then SIGKILL.
void EndPlayer(pid_t pid) {
  kill(pid, SIGTERM);
  if (WaitForExit(pid, kRunTimeoutMs) >= 0) return;
  kill(pid, SIGKILL);
  WaitForExit(pid, kRunTimeoutMs);
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A host that stays connected but never reads S. Once one send has waited its bound for room,
// the player's later sends fail at once (a frame and up to ten notifications a pass would each
// wait again), so Stop ends within about that bound; the stall is logged once and counted.
TEST(OrvelVideoPlayerAppTest, StopEndsSoonForAHostThatNeverReadsItsMessages) {
  orvel_test::TempFolder folder;
  const std::string suffix = orvel_test::UniqueName("stall");
  platform::PipeServer s_server;
  platform::PipeServer c_server;
  ASSERT_EQ(s_server.Listen("ORVEL_IPC_PIPE_S_" + suffix), platform::ERROR_SUCCESS);
  ASSERT_EQ(c_server.Listen("ORVEL_IPC_PIPE_C_" + suffix), platform::ERROR_SUCCESS);
  const pid_t player =
      StartPlayer(suffix, R"({"videourl":")" + MediaPath("long.mp4") + R"("})", folder.path());
  ASSERT_GT(player, 0);
  platform::Pipe s;
  platform::Pipe c;
  const bool connected = s_server.Accept(60000, &s) == platform::ERROR_SUCCESS &&
                         c_server.Accept(60000, &c) == platform::ERROR_SUCCESS;
  s_server.Close();
  c_server.Close();
  if (!connected) EndPlayer(player);
  ASSERT_TRUE(connected);
  // The clip plays over and over, so frames and progress keep coming until the pipe is full.
  ASSERT_TRUE(
      orvel_test::WriteAll(&c, orvel_test::CommandFrame("SetLoopCount", R"({"loopCount":1000})")));
  const std::string log_path = folder.Path("Orvel/logs/playersdk/OrvelVideoPlayer64.log");
  const bool stalled = WaitFor(
      [&] { return ReadText(log_path).find("SendPackage error err-121") != std::string::npos; },
      kRunTimeoutMs);
  if (!stalled) EndPlayer(player);
  ASSERT_TRUE(stalled) << ReadText(log_path);

  ASSERT_TRUE(orvel_test::WriteAll(&c, orvel_test::CommandFrame("Stop", "{}")));
  const int code = WaitForExit(player, 3 * static_cast<int>(kIPCSendStallMs));
  if (code < 0) EndPlayer(player);
  EXPECT_EQ(code, 0);
  const std::string log = ReadText(log_path);
  EXPECT_EQ(CountOf(log, "SendPackage error err-121"), 1u) << log;
  EXPECT_EQ(CountOf(log, "stalled: the host has made no room"), 1u) << log;
  std::smatch failed;
  ASSERT_TRUE(std::regex_search(log, failed, std::regex("shut down while stalled: ([0-9]+) sends")))
      << log;
  EXPECT_GT(std::stoi(failed[1]), 0);
  EXPECT_EQ(ShmNamesOf(player), std::vector<std::string>{});
}

constexpr int kNoNamespace = 77;

// orvel-host playing the short clip in a mount namespace whose /dev/shm is a tmpfs of args[0]
// ("4k"), with the player's log under args[2]: the host's output goes to args[1], followed by a
// line "left:" and the names of the player's video objects still in that /dev/shm. The result is
// the host's exit status.
ORVEL_CHILD_ROLE(HostOnSmallShm) {
  if (!orvel_test::MountSmallShm(args.at(0))) return kNoNamespace;
  setenv("XDG_DATA_HOME", args.at(2).c_str(), 1);
  const int out = open(args.at(1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return 100;
  std::string tool = ORVEL_HOST_TOOL;
  std::string quiet = "--quiet";
  std::string clip = MediaPath("short.mp4");
  char* argv[] = {tool.data(), quiet.data(), clip.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t host = -1;
  const int spawned = posix_spawn(&host, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(host, &status, 0) != host) return 101;
  std::istringstream lines(ReadText(args.at(1)));
  std::string left = "left:";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("player ", 0) != 0) continue;
    for (const std::string& name : ShmNamesOf(std::stoi(line.substr(7)))) left += " " + name;
  }
  const std::string last = left + "\n";
  if (write(out, last.data(), last.size()) != static_cast<ssize_t>(last.size())) return 102;
  close(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A /dev/shm without room for the video objects: the player neither crashes (SIGBUS) nor
// stops playing; no frame is written (no 1001, none read) while 1003 follows every frame, the
// log says which object could not be made, Stop ends the player as usual and nothing is left.
TEST(OrvelVideoPlayerAppTest, AFullDevShmLeavesTheFramesUnwrittenAndNothingBehind) {
  const struct {
    const char* size;
    const char* warning;  // in the player's log
  } cases[] = {
      {"4k", "CreateEvent KESTRUNE_ORVEL_QUENLO_VIDEO_FM_EVENT_"},   // not even the event fits
      {"64k", "CreateFileMapping KESTRUNE_ORVEL_QUENLO_VIDEO_FM_"},  // the event does
      {"1m", "CreateFileMapping KESTRUNE_ORVEL_QUENLO_VIDEO_FM_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    orvel_test::TempFolder folder;
    const std::string output = folder.Path("output");
    orvel_test::ChildProcess child;
    ASSERT_TRUE(child.Start("HostOnSmallShm", {c.size, output, folder.path()}));
    int code = -1;
    ASSERT_TRUE(child.Wait(kRunTimeoutMs, &code));
    if (code == kNoNamespace) GTEST_SKIP() << "needs a mount namespace (root)";
    const std::string text = ReadText(output);
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("\nexit 0\nleft:\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n1001 "), std::string::npos) << text;
    EXPECT_NE(text.find("1006 {\"type\":\"onPlayCompleted\"}"), std::string::npos) << text;
    std::smatch frames;
    ASSERT_TRUE(std::regex_search(text, frames, std::regex("frames ([0-9]+) read ([0-9]+)")));
    EXPECT_GT(std::stoi(frames[1]), 0);
    EXPECT_EQ(frames[2], "0");
    const std::string log = ReadText(folder.Path("Orvel/logs/playersdk/OrvelVideoPlayer64.log"));
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
  }
}

}  // namespace
