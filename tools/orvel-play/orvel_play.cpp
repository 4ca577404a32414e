// orvel-play: plays a file or URL in-process as a host of the product library would, from the
// public headers alone, printing the notifications as they arrive: through CreatePlayer (frames
// taken on a thread of its own) or, with --facade, through CreateSDKVideoPlayer (ARGB frames from
// its callback).
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "facade_session.h"
#include "play_failure.h"
#include "player_session.h"
#include "product_library.h"
#include "session.h"

namespace {

// Printed to stdout when help is asked for and to stderr on bad arguments, so the caller chooses
// the stream. Defaults named in the text repeat those in Options and must change together with
// them.
void Usage(FILE* out) {
  fprintf(out,
          "usage: orvel-play [options] FILE|URL\n"
          "  --speed F           playback speed factor (1.0 normal), set at the start\n"
          "  --volume F          volume factor (1.0 normal), set at the start\n"
          "  --loop N            number of plays\n"
          "  --at MS,ACTION      at MS milliseconds after the preparation: seek=FRACTION,\n"
          "                      pause=MS (pause, then resume after MS), speed=F, volume=F,\n"
          "                      subtitles=0|1 (hide or show the subtitles)\n"
          "  --progress MS       progress interval in milliseconds (default 200)\n"
          "  --argb              convert every frame taken to ARGB, as a host shows it\n"
          "  --facade            play through the library's CreateSDKVideoPlayer, with ARGB\n"
          "                      frames from its callback; not with --timing, --hold\n"
          "  --png DIR           write every Nth frame as DIR/frame-NNNNNN.png\n"
          "  --png-every N       N for --png (default 25)\n"
          "  --timing FILE       one line per frame: index, pts (ms), time taken (us)\n"
          "  --hold              never take frames (a host that has stopped reading)\n"
          "  --timeout S         give up after S seconds (default: none)\n"
          "  --config JSON       the player configuration document, e.g.\n"
          "                      '{\"subtitle_track_language\":\"eng\"}' for that subtitle track\n"
          "  --quiet             print no onPlayProgress\n"
          "  --frames N          stop once N frames were taken (exit status 0)\n"
          "  --help              print this text and end\n"
          "It plays through the product library " ORVEL_PRODUCT_LIBRARY
          ":\n"
          "CreatePlayer, its frames taken by a thread of orvel-play's, or CreateSDKVideoPlayer.\n"
          "Every notification is printed as it comes (onSubtitleInfo too).\n"
          "Audio goes to the device ORVEL_WAVE_DEVICE names (null, wav:PATH; default ALSA).\n"
          "Exit status: 0 at completion, 1 when the input fails (the code of onPlayPrepare and\n"
          "what it means go to stderr; for code 1 also what FFmpeg says when orvel-play opens\n"
          "the input again, as the library keeps no trace log for such a host), 2 on bad\n"
          "arguments, 3 at the time-out.\n");
}

enum class ActionKind { kSeek, kPause, kSpeed, kVolume, kSubtitles };

// One --at command. What value means depends on kind: a fraction for seek, milliseconds for pause,
// a factor for speed and volume, 0 or 1 for subtitles. at_ms counts from the successful
// preparation, not from program start. The main loop sets done so that a command runs once.
struct Action {
  uint32_t at_ms;
  ActionKind kind;
  double value;
  bool done = false;
};

// Several defaults lie outside what the parser accepts and so mean "not given": speed 0, volume -1
// and progress_ms -1. Volume cannot use 0 for this, because 0 is a valid volume. main leaves the
// session's own setting alone for such values; a loop of 0 is treated the same way.
struct Options {
  std::string input;
  double speed = 0;
  double volume = -1;
  int32_t loop = 0;
  int64_t progress_ms = -1;
  bool argb = false;
  bool facade = false;
  std::string png_dir;
  uint32_t png_every = 25;
  std::string timing_path;
  bool hold = false;
  double timeout_s = 0;
  std::string config = "{}";
  bool quiet = false;
  uint64_t frames = 0;  // stop after this many frames; 0: at completion
  std::vector<Action> actions;
};

// Accepts text only when strtod uses all of it: "1e3" gives 1000, while "2x" stops at the x and an
// empty text moves end nowhere, so both fail. errno is cleared first because strtod sets it on
// overflow, as for "1e999", but never resets it. *value is overwritten even on failure, so callers
// must look at the result first.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  return errno == 0 && end != text && *end == '\0';
}

// Splits MS,ACTION=VALUE: "5000,seek=0.5" gives at_ms 5000, kSeek and 0.5. The equals sign is
// searched for only after the comma, so the time part cannot supply it. A fraction of a
// millisecond is cut off, and subtitles takes no value but 0 or 1. On false the action may be half
// filled and must be dropped.
bool ParseAction(const char* text, Action* action) {
  const char* comma = strchr(text, ',');
  const char* equals = comma ? strchr(comma, '=') : nullptr;
  if (comma == nullptr || equals == nullptr) return false;
  double at = 0;
  if (!ParseNumber(std::string(text, comma).c_str(), &at) || at < 0) return false;
  const std::string name(comma + 1, equals);
  if (!ParseNumber(equals + 1, &action->value)) return false;
  action->at_ms = static_cast<uint32_t>(at);
  if (name == "seek") {
    action->kind = ActionKind::kSeek;
  } else if (name == "pause") {
    action->kind = ActionKind::kPause;
  } else if (name == "speed") {
    action->kind = ActionKind::kSpeed;
  } else if (name == "volume") {
    action->kind = ActionKind::kVolume;
  } else if (name == "subtitles" && (action->value == 0 || action->value == 1)) {
    action->kind = ActionKind::kSubtitles;
  } else {
    return false;
  }
  return true;
}

// Each numeric branch moves i on to the value inside its own condition. When the number is bad or
// out of range, the remaining comparisons fail on arg and the last "--" test returns false, so the
// skipped value is never taken for the input. "--speed 0" ends that way.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    // These options stand alone; every other "--" option reads argv[++i]. A new option without a
    // value must be added here, or it is refused as the last argument.
    const bool flag = arg == "--argb" || arg == "--hold" || arg == "--quiet" || arg == "--facade";
    // An option given without its value ends in the usage text.
    if (!flag && !has_value && arg.rfind("--", 0) == 0) return false;
    double number = 0;
    if (arg == "--argb") {
      options->argb = true;
    } else if (arg == "--facade") {
      options->facade = true;
    } else if (arg == "--hold") {
      options->hold = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--speed" && ParseNumber(argv[++i], &number) && number > 0) {
      options->speed = number;
    } else if (arg == "--volume" && ParseNumber(argv[++i], &number) && number >= 0) {
      options->volume = number;
    } else if (arg == "--loop" && ParseNumber(argv[++i], &number)) {
      options->loop = static_cast<int32_t>(number);
    } else if (arg == "--progress" && ParseNumber(argv[++i], &number) && number >= 0) {
      options->progress_ms = static_cast<int64_t>(number);
    } else if (arg == "--png") {
      options->png_dir = argv[++i];
    } else if (arg == "--png-every" && ParseNumber(argv[++i], &number) && number >= 1) {
      options->png_every = static_cast<uint32_t>(number);
    } else if (arg == "--timing") {
      options->timing_path = argv[++i];
    } else if (arg == "--timeout" && ParseNumber(argv[++i], &number) && number > 0) {
      options->timeout_s = number;
    } else if (arg == "--frames" && ParseNumber(argv[++i], &number) && number >= 1) {
      options->frames = static_cast<uint64_t>(number);
    } else if (arg == "--config") {
      options->config = argv[++i];
    } else if (arg == "--at") {
      // The option may be repeated; commands are kept in command-line order, which is also the
      // order in which those due in the same turn run.
      Action action{};
      if (!ParseAction(argv[++i], &action)) return false;
      options->actions.push_back(action);
    } else if (arg.rfind("--", 0) == 0 || !options->input.empty()) {
      // Reached by an unknown option, by a known one with a bad number, and by a second input,
      // since only one is played.
      return false;
    } else {
      options->input = arg;
    }
  }
  // The facade's frames carry no times, and it always takes them.
  if (options->facade && (!options->timing_path.empty() || options->hold)) return false;
  return !options->input.empty();
}

// Milliseconds on the monotonic clock, wrapping after 49.7 days: times are compared by their
// difference.
uint32_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The sum is made in 64 bits and then cut to its low 32, which gives the clean wrap that
  // unsigned differences rely on.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

// The notification type of a host text, as the Player writes it.
std::string TypeOf(const char* text) {
  const char* key = strstr(text, "\"type\":\"");
  if (key == nullptr) return "";
  // 8 is the length of the searched text "type":" with its quotes, so key now points at the first
  // letter of the type.
  key += 8;
  const char* end = strchr(key, '"');
  return end ? std::string(key, end) : "";
}

// Skips the 7 characters of "code": and lets atoi stop at the first character that is no digit. A
// text without a code gives 0, which main takes as success.
int PrepareCode(const char* text) {
  const char* key = strstr(text, "\"code\":");
  return key ? atoi(key + 7) : 0;
}

// How long the main loop may wait for news: until the next command is due, and no longer than
// a notification the library does not signal (CreatePlayer's are polled) should wait.
uint32_t NextWaitMs(const Options& options, bool prepared, uint32_t since_prepared, bool paused,
                    uint32_t until_resume) {
  constexpr uint32_t kPollMs = 10;
  // Starts from the poll limit and only ever shortens it. With 1995 ms since the preparation and a
  // command at 2000, the wait is 5 ms. The unsigned subtraction needs commands that are not yet
  // due; main has just run the due ones with the same clock reading. until_resume means something
  // only while paused, and since_prepared only once prepared, hence the two guards.
  uint32_t wait = kPollMs;
  if (paused && until_resume < wait) wait = until_resume;
  for (const Action& action : options.actions) {
    if (prepared && !action.done && action.at_ms - since_prepared < wait) {
      wait = action.at_ms - since_prepared;
    }
  }
  return wait;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is looked for before parsing, so it works without an input and beside arguments that
  // would be refused.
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
  // Line buffering lets each notification appear at once even when stdout is a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // Declared before the session and so destroyed after it: the session's destructor may still have
  // a player to close on an early return.
  ProductLibrary library;
  if (!library.Load(ORVEL_PRODUCT_LIBRARY)) return 2;
  // Zero for the printed times and for the time-out, so opening the session counts towards both.
  const uint32_t start = NowMs();
  std::unique_ptr<Session> session;
  if (options.facade) {
    session = FacadeSession::Open(library, options.input, options.config, options.png_dir,
                                  options.png_every);
  } else {
    FrameOptions frames;
    frames.argb = options.argb;
    frames.png_dir = options.png_dir;
    frames.png_every = options.png_every;
    frames.timing_path = options.timing_path;
    frames.hold = options.hold;
    session = PlayerSession::Open(library, options.input, options.config, frames);
  }
  if (session == nullptr) return 2;
  // The settings go in before Start, so that they hold from the beginning of playback.
  if (options.loop != 0) session->SetLoopCount(options.loop);
  if (options.volume >= 0) session->SetVolume(options.volume);
  if (options.speed > 0) session->SetSpeed(options.speed);
  if (options.progress_ms >= 0)
    session->SetProgressInterval(static_cast<uint32_t>(options.progress_ms));
  if (!session->Start()) return 2;

  // 3 is the status of a time-out, the one way out of the loop that leaves it unchanged; the
  // others set 0 or 1.
  int status = 3;
  int failure = 0;  // the code of a failed onPlayPrepare
  bool prepared = false;
  uint32_t prepared_at = 0;
  uint32_t resume_at = 0;
  bool paused = false;
  for (;;) {
    const uint32_t now = NowMs();
    // The limit is in seconds and may have a fraction: 2.5 ends the run at the first turn more
    // than 2500 ms after start.
    if (options.timeout_s > 0 && now - start > options.timeout_s * 1000) {
      fprintf(stderr, "orvel-play: time-out after %.1f s\n", options.timeout_s);
      break;
    }
    // The count is looked at once per turn while the facade counts on the library's thread, so the
    // final total can be above N.
    if (options.frames > 0 && session->FramesTaken() >= options.frames) {
      status = 0;
      break;
    }
    std::string text;
    // One notification is handled per turn, and the continue below skips the wait, so the queue is
    // emptied before any command runs or the loop sleeps. The time-out and frame limit are still
    // checked between two notifications.
    if (session->TakeNotification(&text)) {
      const std::string type = TypeOf(text.c_str());
      // --quiet holds back only the printing; the type is still acted on below.
      if (type != "onPlayProgress" || !options.quiet) {
        printf("[%8.3f] %s\n", (now - start) / 1000.0, text.c_str());
      }
      bool finished = false;
      if (type == "onPlayPrepare") {
        const int code = PrepareCode(text.c_str());
        if (code != 0) {
          status = 1;
          failure = code;
          finished = true;
        } else {
          prepared = true;
          // From here the --at times count; until then no command is due.
          prepared_at = now;
        }
      } else if (type == "onPlayCompleted") {
        // Frames still waiting at completion are taken before the loop ends, so that they are in
        // the count Stop returns. The facade needs no such step.
        session->TakeReadyFrames();
        status = 0;
        finished = true;
      }
      if (finished) break;
      continue;
    }

    // A difference in the lower half of the 32-bit range means the time has come, which also holds
    // across the clock's wrap. With resume_at 1000, now 990 gives 4294967286, not yet due, and now
    // 1005 gives 5, due. Resuming before the commands run keeps a pause due in the same turn from
    // being undone at once.
    if (paused && now - resume_at < 0x80000000u) {
      printf("[%8.3f] resume\n", (now - start) / 1000.0);
      session->Resume();
      paused = false;
    }
    for (Action& action : options.actions) {
      // With the preparation at 5000 and a command at 2000, 6999 is too early and 7000 runs it.
      // Testing prepared first matters, as prepared_at is still 0 before that.
      if (!prepared || action.done || now - prepared_at < action.at_ms) continue;
      action.done = true;
      printf("[%8.3f] command %s %g\n", (now - start) / 1000.0,
             action.kind == ActionKind::kSeek     ? "seek"
             : action.kind == ActionKind::kPause  ? "pause"
             : action.kind == ActionKind::kSpeed  ? "speed"
             : action.kind == ActionKind::kVolume ? "volume"
                                                  : "subtitles",
             action.value);
      switch (action.kind) {
        case ActionKind::kSeek:
          session->Seek(action.value);
          break;
        case ActionKind::kPause:
          session->Pause();
          paused = true;
          // pause=500 at 7000 resumes at 7500. A further pause during this one replaces the time,
          // so the latest command decides when playback goes on.
          resume_at = now + static_cast<uint32_t>(action.value);
          break;
        case ActionKind::kSpeed:
          session->SetSpeed(action.value);
          break;
        case ActionKind::kVolume:
          session->SetVolume(action.value);
          break;
        case ActionKind::kSubtitles:
          session->ShowSubtitles(action.value != 0);
          break;
      }
    }
    // Before a preparation or without a pause, the two differences are meaningless numbers; the
    // flags passed with them keep them from being used.
    session->Wait(NextWaitMs(options, prepared, now - prepared_at, paused, resume_at - now));
  }

  // Stopping explicitly, rather than leaving it to the destructor, gives the final count and ends
  // the player before the input is opened again below.
  const uint64_t frames = session->Stop();
  printf("[%8.3f] end: %" PRIu64 " frames taken\n", (NowMs() - start) / 1000.0, frames);
  if (failure != 0) {
    std::string text = "code " + std::to_string(failure) + " (" + PrepareCodeText(failure) + ")";
    // The session has ended, so nothing of the library uses FFmpeg while the input is opened
    // again.
    if (failure == 1) {
      // Only code 1 concerns opening the input, so only then is it tried again. An empty reason
      // means that this second attempt succeeded, as can happen after a passing network failure.
      const std::string reason = OpenFailureReason(options.input, options.config);
      text += reason.empty() ? "; the input opens when tried again" : ": " + reason;
    }
    fprintf(stderr, "orvel-play: play failed: %s\n", text.c_str());
  }
  return status;
}
