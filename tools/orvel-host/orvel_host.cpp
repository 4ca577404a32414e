// orvel-host: a host as the client is one. It listens on both pipes, starts orvel-player with
// the video information and initial status, opens the event named in 1000 and the mapping named
// in 1001, reads each frame under the event (pixels, or a hardware frame block whose texture it
// takes from the player and imports), prints the player's messages as they come, sends scripted
// commands and ends with "Stop", printing the player's exit status. The player runs in a
// process group of its own, so Ctrl-C in the terminal reaches this host alone, which stops the
// player with "Stop".
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "core/json.h"
#include "core/text_utils.h"
#include "gpu/gpu_device.h"
#include "gpu/shared_texture_import.h"
#include "host/ipc_package.h"
#include "logged_failure.h"
#include "orvel/player_app.h"
#include "orvel/player_msg_handler.h"
#include "orvel/video_player.h"
#include "platform/named_event.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/shared_memory.h"
#include "platform/time.h"
#include "png_writer.h"

extern char** environ;

namespace {

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvel-host [options] FILE|URL\n"
          "  --player PATH       the player process (default " ORVEL_PLAYER_PATH
          ")\n"
          "  --output WxH        output_width and output_height of the video information\n"
          "  --videoinfo JSON    more keys of the video information\n"
          "  --initstatus JSON   the initial status (default {\"volume\":1.0})\n"
          "  --cmd 'T NAME JSON' send a command T seconds after 1000 (\"pT\": after the\n"
          "                      successful onPlayPrepare); repeatable\n"
          "  --stop-at T         send Stop T seconds after 1000 (\"pT\" as above); default: at\n"
          "                      onPlayCompleted, or after a failed preparation\n"
          "  --timeout S         send Stop after S seconds whatever happens (default: none)\n"
          "  --png DIR           write every Nth frame read as DIR/frame-NNNNNN.png (kind 1:\n"
          "                      the texture's pixels, read back)\n"
          "  --png-every N       N for --png (default 25)\n"
          "  --timing FILE       one line per 1003: index, ms after 1000, width, height, kind,\n"
          "                      microseconds the event was held (-1: not obtained), the\n"
          "                      block's frame serial (kind 1; else 0)\n"
          "  --hold-ms MS        hold the event this long at each frame (a slow host)\n"
          "  --quiet             print no onPlayProgress\n"
          "  --help              print this text and end\n"
          "Frames of kind 0 are pixels. Frames of kind 1 (hardware decoding: \"hard_decode\":1\n"
          "in --initstatus; ORVEL_HW_FRAMES=vulkan-upload reaches the player from this\n"
          "environment) are a hardware frame block: its texture's fd is taken from the block's\n"
          "pid with pidfd_getfd once per texture generation and imported into a Vulkan device\n"
          "on the initial status's adapter_index after a check of the device and driver UUIDs.\n"
          "The player must be dumpable and this host allowed to trace it (the same user, or\n"
          "CAP_SYS_PTRACE; not under Yama ptrace_scope 2 or more).\n"
          "Prints: player PID, 1000 NAME, 1001 NAME, 1003 first WxH kind K (then 1003 frame N\n"
          "WxH kind K where the size or kind changes), texture G WxH imported from pid P fd H or\n"
          "texture G WxH refused EPERM|ESRCH|EBADF|UUID|IMPORT|ERROR (...) once per generation,\n"
          "1005 CODE, 1006 JSON, send NAME JSON, frames N read M, exit STATUS (the player's).\n"
          "After a 1005 it says on stderr why the play failed, as the player's lines in the\n"
          "trace log give it (the input that could not be opened, with FFmpeg's reason).\n"
          "Exit status: the player's when it is not 0, else 1 when the play failed (1005),\n"
          "else 0; 2 on bad arguments, 3 when the player never connected.\n"
          "SIGINT, SIGTERM or SIGHUP (Ctrl-C, the terminal closing) sends Stop (printing\n"
          "signal N), a second one SIGTERM to the player; the exit status is then 128 + N.\n");
}

struct Command {
  double at_s;
  bool after_prepare;
  std::string name;
  std::string json;
  bool sent = false;
};

struct Options {
  std::string input;
  std::string player = ORVEL_PLAYER_PATH;
  int output_width = -1;
  int output_height = -1;
  std::string videoinfo = "{}";
  std::string initstatus = "{\"volume\":1.0}";
  std::vector<Command> commands;
  double stop_at_s = -1;
  bool stop_after_prepare = false;
  double timeout_s = 0;  // none
  std::string png_dir;
  uint32_t png_every = 25;
  std::string timing_path;
  uint32_t hold_ms = 0;
  bool quiet = false;
};

bool ParseTime(const std::string& text, double* seconds, bool* after_prepare) {
  *after_prepare = !text.empty() && text[0] == 'p';
  const char* start = text.c_str() + (*after_prepare ? 1 : 0);
  char* end = nullptr;
  *seconds = strtod(start, &end);
  return end != start && *end == '\0' && *seconds >= 0;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--player") {
      if (!value(&options->player)) return false;
    } else if (arg == "--output") {
      if (!value(&text) ||
          sscanf(text.c_str(), "%dx%d", &options->output_width, &options->output_height) != 2) {
        return false;
      }
    } else if (arg == "--videoinfo") {
      if (!value(&options->videoinfo)) return false;
    } else if (arg == "--initstatus") {
      if (!value(&options->initstatus)) return false;
    } else if (arg == "--cmd") {
      if (!value(&text)) return false;
      const size_t blank = text.find(' ');
      const size_t second = blank == std::string::npos ? blank : text.find(' ', blank + 1);
      Command command;
      if (blank == std::string::npos ||
          !ParseTime(text.substr(0, blank), &command.at_s, &command.after_prepare)) {
        return false;
      }
      command.name =
          text.substr(blank + 1, second == std::string::npos ? second : second - blank - 1);
      command.json = second == std::string::npos ? "{}" : text.substr(second + 1);
      options->commands.push_back(command);
    } else if (arg == "--stop-at") {
      if (!value(&text) || !ParseTime(text, &options->stop_at_s, &options->stop_after_prepare)) {
        return false;
      }
    } else if (arg == "--timeout") {
      if (!value(&text)) return false;
      options->timeout_s = atof(text.c_str());
    } else if (arg == "--png") {
      if (!value(&options->png_dir)) return false;
    } else if (arg == "--png-every") {
      if (!value(&text) || atoi(text.c_str()) <= 0) return false;
      options->png_every = static_cast<uint32_t>(atoi(text.c_str()));
    } else if (arg == "--timing") {
      if (!value(&options->timing_path)) return false;
    } else if (arg == "--hold-ms") {
      if (!value(&text)) return false;
      options->hold_ms = static_cast<uint32_t>(atoi(text.c_str()));
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      options->input = arg;
    }
  }
  return !options->input.empty();
}

// The video information: the input as "videourl", the output size, then the caller's keys.
std::string VideoInfoDocument(const Options& options) {
  const JsonHolder extra(cJSON_Parse(options.videoinfo.c_str()));
  const JsonHolder root(extra.IsNull() ? cJSON_CreateObject() : cJSON_Duplicate(extra.Get(), 1));
  if (!cJSON_GetObjectItem(root.Get(), "videourl")) {
    cJSON_AddStringToObject(root.Get(), "videourl", options.input.c_str());
  }
  if (options.output_width > 0) {
    cJSON_AddNumberToObject(root.Get(), "output_width", options.output_width);
    cJSON_AddNumberToObject(root.Get(), "output_height", options.output_height);
  }
  return JsonToString(root.Get());
}

std::mutex g_print_lock;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_print_lock);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

// What the S reader learns, for the main thread's schedule.
struct State {
  std::atomic<bool> ready{false};
  std::atomic<int64_t> ready_ms{0};
  std::atomic<int64_t> prepared_ms{-1};
  std::atomic<bool> completed{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> s_ended{false};
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> frames_read{0};
};

int64_t NowMs() { return platform::MonotonicMicros() / 1000; }

// The last termination signal this host was sent, and how many came.
std::atomic<int> g_signal{0};
std::atomic<int> g_signals{0};

// Why a texture could not be imported: a word for scripts, then the reason.
std::string RefusalText(int result, const HardwareFrameBlock& block, bool same_device) {
  const std::string pid = std::to_string(block.texture.pid);
  switch (result) {
    case -EPERM:
      return "EPERM (pidfd_getfd: this host may not trace process " + pid +
             ": another user, not dumpable, or Yama)";
    case -ESRCH:
      return "ESRCH (process " + pid + " has ended)";
    case -EBADF:
      return "EBADF (process " + pid + " holds no descriptor " +
             std::to_string(block.shared_handle) + ")";
    case -2:
      return same_device ? "IMPORT (not a texture this device can import)"
                         : "UUID (made on another device or driver)";
    default:
      return "ERROR (" + std::string(strerror(-result)) + ")";
  }
}

// The textures that hardware frame blocks name: each generation's fd is taken from the block's
// pid once and imported into a device of our own, whose pixels are then read back. Prepared on
// the main thread before the S reader starts, then the S reader's alone.
class TextureReader {
 public:
  explicit TextureReader(std::string adapter) : adapter_(std::move(adapter)) {}

  // Makes the device that imports the textures (Open does when nothing did before). The one
  // reader of the process.
  void Prepare() {
    if (tried_device_) return;
    tried_device_ = true;
    int error = 0;
    // Kept for the rest of the process: the last unref would unload the Vulkan driver as the
    // process ends, and the allocations that the driver never frees would show as leaks.
    static AVBufferRef* const device =
        gpu::CreateVulkanDeviceContext(adapter_.c_str(), &error).release();
    if (device != nullptr) {
      import_ = std::make_unique<SharedTextureImport>(device);
    } else {
      Print("texture: no Vulkan device on adapter " + adapter_ + " (" + std::to_string(error) +
            ")");
    }
  }

  // Opens the texture of `block`; the first outcome of each generation is printed, and one that
  // was refused is not tried again. True when its pixels can be read.
  bool Open(const HardwareFrameBlock& block) {
    Prepare();
    if (!import_) return false;
    const uint64_t generation = block.texture.generation;
    const auto known = outcomes_.find(generation);
    if (known != outcomes_.end() && known->second != 0) return false;
    const int result = import_->Open(block.shared_handle, block.width, block.height, block.texture);
    if (known == outcomes_.end()) {
      outcomes_[generation] = result;
      const std::string texture = "texture " + std::to_string(generation) + " " +
                                  std::to_string(block.width) + "x" + std::to_string(block.height);
      Print(result == 0 ? texture + " imported from pid " + std::to_string(block.texture.pid) +
                              " fd " + std::to_string(block.shared_handle)
                        : texture + " refused " +
                              RefusalText(result, block, import_->SameDevice(block.texture)));
    }
    return result == 0;
  }

  bool ReadPixels(std::vector<uint8_t>* rgba) { return import_->ReadPixels(rgba) == 0; }

 private:
  const std::string adapter_;
  bool tried_device_ = false;
  std::unique_ptr<SharedTextureImport> import_;  // on the device Prepare made
  std::map<uint64_t, int> outcomes_;             // Open's first result, by generation
};

// Reads every package on S until the player closes it; frames are read from the mapping under
// the event as each 1003 arrives.
class SReader {
 public:
  SReader(const Options& options, platform::Pipe* s, State* state, TextureReader* textures)
      : options_(options), s_(s), state_(state), textures_(*textures) {
    if (!options.timing_path.empty()) timing_ = fopen(options.timing_path.c_str(), "w");
  }
  ~SReader() {
    if (timing_ != nullptr) fclose(timing_);
  }

  void Run() {
    std::string buffer;
    std::vector<char> chunk(65536);
    size_t n = 0;
    while (s_->Read(chunk.data(), chunk.size(), &n) == platform::ERROR_SUCCESS) {
      buffer.append(chunk.data(), n);
      IPCPackage package;
      while (ParsePackage(&buffer, &package)) {
        Handle(package);
        package = IPCPackage();
      }
    }
    state_->s_ended = true;
  }

 private:
  void Handle(const IPCPackage& package) {
    if (package.params.empty()) return;
    const int code = package.params[0].Int();
    const auto value = [&](size_t i) -> const IPCParam& {
      static const IPCParam none;
      return i < package.params.size() ? package.params[i] : none;
    };
    switch (code) {
      case PLAYERAPPMSG_READY: {
        const std::string name = WideToMultiByte(CP_UTF8, value(1).WString());
        const uint32_t opened = event_.Open(name);
        Print("1000 " + name + (opened == platform::ERROR_SUCCESS ? "" : " (not opened)"));
        state_->ready_ms = NowMs();
        state_->ready = true;
        break;
      }
      case PLAYERAPPMSG_VIDEO_FM_CREATED: {
        const std::string name = WideToMultiByte(CP_UTF8, value(1).WString());
        const uint32_t opened = memory_.Open(name, 0);
        Print("1001 " + name + (opened == platform::ERROR_SUCCESS ? "" : " (not opened)"));
        break;
      }
      case PLAYERAPPMSG_VIDEO_FRAME:
        ReadFrame();
        break;
      case PLAYERAPPMSG_PLAY_FAILED:
        Print("1005 " + std::to_string(value(1).Int()));
        state_->failed = true;
        break;
      case PLAYERAPPMSG_NOTIFY: {
        const std::string& text = value(1).String();
        const bool progress = text.find("\"onPlayProgress\"") != std::string::npos;
        if (!progress || !options_.quiet) Print("1006 " + text);
        if (text.find("\"onPlayPrepare\"") != std::string::npos && state_->prepared_ms.load() < 0) {
          state_->prepared_ms = NowMs();
        }
        if (text == "{\"type\":\"onPlayCompleted\"}") state_->completed = true;
        break;
      }
      default:
        Print("message " + std::to_string(code));
        break;
    }
  }

  void ReadFrame() {
    const uint64_t index = state_->frames++;
    int64_t held_us = -1;
    uint32_t header[4] = {0, 0, 0, 0};
    uint64_t serial = 0;
    if (memory_.IsOpen() && event_.Wait(1000) == platform::WAIT_OBJECT_0) {
      const int64_t start = platform::MonotonicMicros();
      memcpy(header, memory_.Data(), sizeof(header));
      const uint64_t read = state_->frames_read++;
      const bool png = !options_.png_dir.empty() && read % options_.png_every == 0;
      // Only what is used is copied out: the block, or the pixels of a frame written as a PNG.
      // A whole frame copied every time would cost as much as the player's own write.
      uint64_t bytes = static_cast<uint64_t>(header[1]) * header[2] * 4;
      if (header[3] == VIDEO_FM_KIND_HW_BLOCK) {
        bytes = sizeof(HardwareFrameBlock);
      } else if (!png) {
        bytes = 0;
      }
      frame_.clear();
      if (header[0] == FM_HEADER_TAG && bytes + VIDEO_FM_HEADER_BYTES <= memory_.Size()) {
        frame_.assign(memory_.Data() + VIDEO_FM_HEADER_BYTES,
                      memory_.Data() + VIDEO_FM_HEADER_BYTES + bytes);
      }
      if (options_.hold_ms > 0) platform::Sleep(options_.hold_ms);
      held_us = platform::MonotonicMicros() - start;
      event_.Set();
      // The rest works on the copy: the player may write the next frame meanwhile.
      PrintShape(read, header);
      if (header[3] == VIDEO_FM_KIND_HW_BLOCK) {
        serial = ReadTexture(read, png);
      } else if (header[3] == VIDEO_FM_KIND_ARGB && png && !frame_.empty()) {
        WriteArgbPng(read, header[1], header[2]);
      }
    }
    if (timing_ != nullptr) {
      fprintf(timing_, "%" PRIu64 " %" PRId64 " %u %u %u %" PRId64 " %" PRIu64 "\n", index,
              NowMs() - state_->ready_ms.load(), header[1], header[2], header[3], held_us, serial);
    }
  }

  // The first frame's size and kind, then each change of them.
  void PrintShape(uint64_t read, const uint32_t header[4]) {
    const std::string shape = std::to_string(header[1]) + "x" + std::to_string(header[2]) +
                              " kind " + std::to_string(header[3]);
    if (read == 0) {
      Print("1003 first " + shape);
    } else if (shape != last_shape_) {
      Print("1003 frame " + std::to_string(read) + " " + shape);
    }
    last_shape_ = shape;
  }

  // The texture of the hardware frame block in frame_, its pixels written as a PNG when `png`:
  // the block's frame serial, or 0 when it holds no block.
  uint64_t ReadTexture(uint64_t read, bool png) {
    HardwareFrameBlock block;
    if (frame_.size() < sizeof(block)) return 0;
    memcpy(&block, frame_.data(), sizeof(block));
    if (block.tag != HW_FRAME_BLOCK_TAG) {
      if (!bad_block_printed_) Print("1003 frame " + std::to_string(read) + ": no block");
      bad_block_printed_ = true;
      return 0;
    }
    std::vector<uint8_t> rgba;
    if (textures_.Open(block) && png && textures_.ReadPixels(&rgba)) {
      WritePng(PngPath(read), rgba.data(), block.width, block.height);
    }
    return block.texture.frame_serial;
  }

  std::string PngPath(uint64_t read) const {
    char name[32];
    snprintf(name, sizeof(name), "/frame-%06" PRIu64 ".png", read);
    return options_.png_dir + name;
  }

  void WriteArgbPng(uint64_t read, uint32_t width, uint32_t height) {
    // Memory order B, G, R, A to the R, G, B, A of the file.
    std::vector<uint8_t> rgba(frame_.size());
    for (size_t i = 0; i + 3 < frame_.size(); i += 4) {
      rgba[i] = frame_[i + 2];
      rgba[i + 1] = frame_[i + 1];
      rgba[i + 2] = frame_[i];
      rgba[i + 3] = frame_[i + 3];
    }
    WritePng(PngPath(read), rgba.data(), width, height);
  }

  const Options& options_;
  platform::Pipe* s_;
  State* state_;
  platform::NamedEvent event_;
  platform::SharedMemory memory_;
  std::vector<uint8_t> frame_;
  std::string last_shape_;
  bool bad_block_printed_ = false;
  TextureReader& textures_;
  FILE* timing_ = nullptr;
};

// Whether the process `pid` has ended, leaving it to be waited for.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Takes the player's connection on `server` within `timeout_ms`; gives up at once on a
// termination signal or when the player has ended without connecting.
bool AcceptPlayer(platform::PipeServer* server, platform::Pipe* pipe, pid_t player,
                  int64_t timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (server->Accept(100, pipe) != platform::ERROR_SUCCESS) {
    if (g_signals > 0 || HasEnded(player) || NowMs() >= deadline) return false;
  }
  return true;
}

// Keeps reading C (reply frames, if any were asked for) until the player closes it.
void DrainC(platform::Pipe* c) {
  char chunk[4096];
  size_t n = 0;
  while (c->Read(chunk, sizeof(chunk), &n) == platform::ERROR_SUCCESS) {
  }
}

bool SendCommand(platform::Pipe* c, const std::string& name, const std::string& json) {
  const IPCParam values[] = {IPCParam(PLAYERAPPMSG_INVOKE), IPCParam(name), IPCParam(json)};
  std::string frame;
  AppendFrame(SerializePackage(IPCPackageHeader{}, values, 3), &frame);
  size_t written = 0;
  Print("send " + name + " " + json);
  return c->Write(frame.data(), frame.size(), &written) == platform::ERROR_SUCCESS &&
         written == frame.size();
}

// Seconds since the anchor the time names, or -1 while that anchor has not come.
double SinceAnchor(const State& state, bool after_prepare) {
  const int64_t anchor = after_prepare ? state.prepared_ms.load() : state.ready_ms.load();
  if (anchor < 0 || !state.ready) return -1;
  return static_cast<double>(NowMs() - anchor) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
  }
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(stderr);
    return 2;
  }
  // A signal is taken from now on: the pipes' files go again, and a player is stopped with Stop.
  platform::HandleTerminationSignals([](int signal_number) {
    g_signal = signal_number;
    ++g_signals;
  });
  const std::string suffix = "host" + std::to_string(getpid());
  platform::PipeServer s_server;
  platform::PipeServer c_server;
  if (s_server.Listen("ORVEL_IPC_PIPE_S_" + suffix) != platform::ERROR_SUCCESS ||
      c_server.Listen("ORVEL_IPC_PIPE_C_" + suffix) != platform::ERROR_SUCCESS) {
    fprintf(stderr, "orvel-host: cannot listen on the pipes\n");
    return 3;
  }
  // With hardware decoding asked for, the device that imports the textures is there before the
  // player starts: made at the first block, it would keep the first frames waiting, and the
  // converter's ring may turn in that time.
  const JsonHolder initial(cJSON_Parse(options.initstatus.c_str()));
  TextureReader textures(
      std::to_string(initial.IsNull() ? 0 : JsonGetInt(initial.Get(), "adapter_index", 0)));
  if (!initial.IsNull() && JsonGetInt(initial.Get(), "hard_decode", 0) == 1) textures.Prepare();
  const std::string videoinfo = Base64Encode(VideoInfoDocument(options));
  const std::string initstatus = Base64Encode(options.initstatus);
  // Only the player's lines written from now on count for the reason of a failure.
  const std::string log_path = ProductTraceLogPath();
  const uint64_t log_offset = TraceLogSize(log_path);
  std::vector<std::string> args = {options.player, "-ipc",        suffix,    "-videoinfo",
                                   videoinfo,      "-initstatus", initstatus};
  std::vector<char*> spawn_argv;
  spawn_argv.reserve(args.size() + 1);
  for (std::string& arg : args) spawn_argv.push_back(arg.data());
  spawn_argv.push_back(nullptr);
  if (g_signals > 0) return 128 + g_signal.load();  // asked to end before the player started
  // Ctrl-C and the terminal closing signal the terminal's process group: in a group of its own
  // the player is stopped by this host, with "Stop", rather than killed with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t player = -1;
  const int spawned = posix_spawn(&player, options.player.c_str(), nullptr, &attributes,
                                  spawn_argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    fprintf(stderr, "orvel-host: cannot start %s\n", options.player.c_str());
    return 3;
  }
  Print("player " + std::to_string(player));

  // One connection on each, then the names go: a second connect must find nobody.
  platform::Pipe s;
  platform::Pipe c;
  const bool connected =
      AcceptPlayer(&s_server, &s, player, 20000) && AcceptPlayer(&c_server, &c, player, 20000);
  s_server.Close();
  c_server.Close();
  int status = 0;
  if (!connected) {
    // A player that has not connected cannot be sent Stop: it ends on SIGTERM, with nothing
    // left behind.
    if (g_signals > 0) Print("signal " + std::to_string(g_signal.load()));
    if (!HasEnded(player)) kill(player, SIGTERM);
    waitpid(player, &status, 0);
    Print("exit " +
          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    return g_signals > 0 ? 128 + g_signal.load() : 3;
  }

  State state;
  SReader reader(options, &s, &state, &textures);
  std::thread s_thread([&] { reader.Run(); });
  std::thread c_thread([&] { DrainC(&c); });

  const int64_t start_ms = NowMs();
  bool stop_sent = false;
  bool terminated = false;
  pid_t ended = 0;
  for (;;) {
    ended = waitpid(player, &status, WNOHANG);
    if (ended == player) break;
    if (g_signals > 0 && !stop_sent) {
      Print("signal " + std::to_string(g_signal.load()));
      SendCommand(&c, "Stop", "{}");
      stop_sent = true;
    } else if (g_signals > 1 && !terminated) {
      kill(player, SIGTERM);  // asked again: the player ends at once, its objects removed
      terminated = true;
    }
    if (!stop_sent) {
      for (Command& command : options.commands) {
        const double since = SinceAnchor(state, command.after_prepare);
        if (!command.sent && since >= command.at_s) {
          command.sent = true;
          SendCommand(&c, command.name, command.json);
        }
      }
      bool all_sent = true;
      for (const Command& command : options.commands) all_sent = all_sent && command.sent;
      const double stop_since = SinceAnchor(state, options.stop_after_prepare);
      // After a failed preparation nothing more comes, and commands timed from it never go.
      const bool stop_due = options.stop_at_s >= 0 ? stop_since >= options.stop_at_s
                                                   : state.failed || (all_sent && state.completed);
      const double running_s = static_cast<double>(NowMs() - start_ms) / 1000.0;
      if (stop_due || (options.timeout_s > 0 && running_s >= options.timeout_s)) {
        SendCommand(&c, "Stop", "{}");
        stop_sent = true;
      }
    }
    // What this loop looks after (the player's end, a signal, commands timed in seconds) can
    // wait 20 ms; the frames are read on the S thread, as they come.
    platform::Sleep(20);
  }
  // The player has exited: both pipes end for the readers.
  s_thread.join();
  c_thread.join();
  Print("frames " + std::to_string(state.frames.load()) + " read " +
        std::to_string(state.frames_read.load()));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Print("exit " + std::to_string(code));
  // Stopped on a signal: say so, as a process that the signal ended would.
  if (g_signals > 0) return 128 + g_signal.load();
  if (!state.failed) return code;
  const std::string reason = LoggedFailureReason(log_path, log_offset, player);
  if (!reason.empty()) {
    fprintf(stderr, "orvel-host: play failed (1005): %s\n", reason.c_str());
  } else {
    fprintf(stderr, "orvel-host: play failed (1005); the trace log %s names no reason\n",
            log_path.c_str());
  }
  return code != 0 ? code : 1;
}
