// SDKVideoPlayer: the queued operations, the video thread (commands, notifications, frames as
// ARGB pixels or a HardwareFrameBlock, the callback limit, statistics), and the
// CreateSDKVideoPlayer / DeleteSDKVideoPlayer exports.
#include "host/sdk_video_player.h"

#include <libyuv.h>

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/time.h>
}

#include "core/config.h"
#include "core/json.h"
#include "core/trace_log.h"
#include "engine/player/player.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

// Ties the facade to the engine's Player. The downcasts hold only because the video thread hands
// back nothing but what this same factory's Create returned; an IPlayer from elsewhere must not be
// passed in.
class EngineFactory final : public PlayerFactory {
 public:
  IPlayer* Create(const char* url, const char* configJson) override {
    // With no memory this gives null, which DoVideoThread handles by running on without a player.
    return new (std::nothrow) Player(url, configJson);
  }
  void SetLoopCount(IPlayer* player, int32_t count) override {
    static_cast<Player*>(player)->SetLoopCount(count);
  }
  void Destroy(IPlayer* player) override { delete static_cast<Player*>(player); }
};

}  // namespace

// 1.255 gives 125 and 0.005 gives 0. A small negative factor such as -0.005 also truncates to 0,
// so it passes a minimum of 0. On false, *percent is left as it was.
bool FactorToPercent(float factor, int32_t* percent) {
  const float scaled = factor * 100.0f;
  // Written as a negated range because every comparison with NaN is false, so NaN is refused too.
  // 2147483648 is exact as a float, while 2147483647 would be rounded up to it and could not serve
  // as an inclusive bound.
  if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return false;
  *percent = static_cast<int32_t>(scaled);
  return true;
}

PlayerFactory& EnginePlayerFactory() {
  static EngineFactory* const factory = new EngineFactory();  // never destroyed: threads use it
  return *factory;
}

// What the video thread alone uses.
struct SDKVideoPlayer::VideoThreadState {
  // Made, used and destroyed on the video thread; null when the factory could not make it.
  IPlayer* player = nullptr;
  // The frame buffer handed to the frame callback, reused until the frame size changes or it
  // turns from pixels into the block or back.
  std::unique_ptr<uint8_t[]> frame;
  // What `frame` holds now: a HardwareFrameBlock, or ARGB pixels. The host gets it as the last
  // callback argument.
  bool holds_block = false;
  // The size reported to the callback. For a block these are the HW_FRAME_BLOCK constants; the
  // picture's real size is inside the block.
  uint32_t width = 0;
  uint32_t height = 0;
  // The last speed set, in percent; DeliverFrame compares it with kCallbackLimitSpeed.
  int32_t speed = 100;
  // False until the first callback, so that the gap check never measures from the initial zero of
  // last_callback_us.
  bool called_back = false;
  int64_t last_callback_us = 0;
  // Frames shown since the last statistics line; frames held back by the limit are not counted.
  int32_t callback_count = 0;
  int64_t stat_start_us = 0;
};

// Starts no thread and makes no Player: both wait for Play. Commands given before that stay in the
// queue until the video thread runs.
SDKVideoPlayer::SDKVideoPlayer(const char* url, const char* configJson, VideoFrameCb video,
                               NotifyCb notify, void* user, PlayerFactory& factory)
    : url_(url), video_cb_(video), notify_cb_(notify), user_(user), factory_(factory) {
  config_ = PlayerConfig::Parse(configJson);
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayer new %p OrvelVideoPlayer-%p",
             static_cast<void*>(this), user_);
}

// The thread pointer is also set when the thread has ended by itself after a Close from a
// callback; the Close here then joins it. Must not run on the video thread, where Close does not
// wait and the members would go while the loop uses them; DeleteSDKVideoPlayer guards against
// that.
SDKVideoPlayer::~SDKVideoPlayer() {
  if (VideoThread() != nullptr) {
    TraceWrite(TRACE_LEVEL_INFO, false,
               "[warn] SDKVideoPlayer %p deleted while its video thread runs: closing it first",
               static_cast<void*>(this));
    Close();
  }
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayer decons %p", static_cast<void*>(this));
}

// Returns a shared copy, so a caller can wait on the thread without holding thread_lock_, even
// when another Close clears the member meanwhile.
std::shared_ptr<platform::Thread> SDKVideoPlayer::VideoThread() {
  std::lock_guard<std::mutex> lock(thread_lock_);
  return video_render_thread_;
}

bool SDKVideoPlayer::OnVideoThread() { return IsCallingThread(VideoThread().get()); }

bool SDKVideoPlayer::IsCallingThread(const platform::Thread* thread) {
  // A thread that ended after a close from its callback is held until it is joined, while the
  // system may give its id to a new thread: that one is not it.
  return thread != nullptr && thread->Id() == platform::CurrentThreadId() &&
         !thread->GetExitCode(nullptr);
}

// Starts at most one video thread at a time. `tid` stays 0 both when a thread is already held and
// when the start fails, so one warning covers the two cases.
void SDKVideoPlayer::Play() {
  uint32_t tid = 0;
  {
    std::lock_guard<std::mutex> lock(thread_lock_);
    if (video_render_thread_ == nullptr) {
      auto thread = std::make_shared<platform::Thread>();
      // Started and stored under one lock: a callback on the new thread that asks OnVideoThread
      // waits for the lock and then finds the member set.
      if (thread->Start(VideoThreadEntry, this, "sdk-video")) {
        tid = thread->Id();
        video_render_thread_ = std::move(thread);
      }
    }
  }
  if (tid == 0) {
    TraceWrite(TRACE_LEVEL_INFO, false,
               "[warn] SDKVideoPlayer %p Play: the video thread runs already or cannot start",
               static_cast<void*>(this));
    return;
  }
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayer Play %p videoTid-%u",
             static_cast<void*>(this), tid);
}

// Like the other operations, this only queues and returns before the Player has acted. The Player
// is touched by the video thread alone, so host threads need no lock for it.
void SDKVideoPlayer::Pause() {
  cmd_queue_.Push(new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_PAUSE));
}

void SDKVideoPlayer::Resume() {
  cmd_queue_.Push(new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_RESUME));
}

// An arg of 2 sets bit 1 (precise) and leaves bit 0 (relative) clear. The position is narrowed to
// float, which above 16777216 can no longer hold every whole number.
void SDKVideoPlayer::Seek(double position) {
  // Absolute and precise.
  cmd_queue_.Push(
      new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_SEEK, "", static_cast<float>(position), 2));
}

void SDKVideoPlayer::SetVolume(float volume) {
  // A negative volume would reach the engine as a percentage near 2^32.
  QueuePercent(SDKVIDEOPLAYERCMD_SETVOLUME, "SetVolume", volume, 0);
}

void SDKVideoPlayer::SetSpeed(float speed) {
  // The render threads divide by the speed: it must be a positive whole percentage.
  QueuePercent(SDKVIDEOPLAYERCMD_SETSPEED, "SetSpeed", speed, 1);
}

// The minimum is checked after truncation: a speed of 0.009 becomes 0 percent and is refused, as
// is a volume of -0.5, which becomes -50. There is no upper limit beyond the 32-bit range.
// `percent` is never negative at the cast below, since both callers pass a minimum of 0 or more.
void SDKVideoPlayer::QueuePercent(uint32_t cmd, const char* operation, float factor,
                                  int32_t min_percent) {
  int32_t percent = 0;
  if (!FactorToPercent(factor, &percent) || percent < min_percent) {
    TraceWrite(TRACE_LEVEL_INFO, false, "[warn] SDKVideoPlayer %p %s %f ignored",
               static_cast<void*>(this), operation, static_cast<double>(factor));
    return;
  }
  cmd_queue_.Push(new SDKVideoPlayerCommand(cmd, static_cast<uint32_t>(percent)));
}

void SDKVideoPlayer::SetSubtitleTrackEnabled(bool enable) {
  cmd_queue_.Push(new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_SHOWSUBTITLE, enable ? 1 : 0));
}

// Sets the Player's progress interval. It has no bearing on the frame callback limit, which is
// fixed by kMinCallbackGapUs.
void SDKVideoPlayer::SetCallbackInterval(uint32_t milliseconds) {
  cmd_queue_.Push(new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_SETCALLBACKINTERVAL, milliseconds));
}

// True means the operation was recognised and queued, not that it has been carried out. Names are
// matched exactly, with case.
bool SDKVideoPlayer::Invoke(const char* name, const char* json) {
  if (name == nullptr) return false;
  if (strcmp(name, "Seek") == 0) {
    JsonHolder args(cJSON_Parse(json));
    const double value = JsonGetDouble(args.Get(), "value", 0.0);
    // Only the value 1 switches a flag on. A value of 30 with relativePosition 1 and no `precise`
    // gives arg 3, relative and precise; the same with precise 0 gives arg 1.
    const bool relative = JsonGetInt(args.Get(), "relativePosition", 0) == 1;
    const bool precise = JsonGetInt(args.Get(), "precise", 1) == 1;
    cmd_queue_.Push(new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_SEEK, "", static_cast<float>(value),
                                              (relative ? 1u : 0u) | (precise ? 2u : 0u)));
    return true;
  }
  if (strcmp(name, "SetLoopCount") == 0) {
    JsonHolder args(cJSON_Parse(json));
    // A negative count survives the trip through the unsigned arg: -1 travels as 4294967295 and
    // Execute casts it back to -1.
    const int32_t count = JsonGetInt(args.Get(), "loopCount", 0);
    cmd_queue_.Push(
        new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_SETLOOPCOUNT, static_cast<uint32_t>(count)));
    return true;
  }
  return false;
}

// Queues the close and waits until the video thread has ended, which includes any callback still
// running. A host must therefore not call this while holding a lock that its callbacks need.
// Without a thread the command just stays queued.
void SDKVideoPlayer::Close() {
  const std::shared_ptr<platform::Thread> thread = VideoThread();
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayer Close %p start", static_cast<void*>(this));
  // Must come before the join: this command is what ends the loop, and the wait below has no time
  // limit.
  cmd_queue_.Push(new SDKVideoPlayerCommand(SDKVIDEOPLAYERCMD_CLOSE));
  if (IsCallingThread(thread.get())) {
    // From a callback: the thread would wait for itself. It carries the close out once the
    // callback has returned, and deletes the Player as it ends; a later Close or the deletion,
    // on another thread, joins it.
    TraceWrite(TRACE_LEVEL_INFO, false,
               "[warn] SDKVideoPlayer %p Close on its own video thread (from a callback): queued, "
               "not waited for",
               static_cast<void*>(this));
  } else if (thread != nullptr) {
    const uint32_t tid = thread->Id();
    TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayer %p wait video_render_thread_(tid=%u) start",
               static_cast<void*>(this), tid);
    const uint32_t ret = thread->Join(platform::INFINITE);
    if (ret != platform::WAIT_OBJECT_0) {
      TraceWrite(TRACE_LEVEL_INFO, false,
                 "[warn] SDKVideoPlayer %p WaitForSingleObject video_render_thread_(tid=%u) ret-%u",
                 static_cast<void*>(this), tid, ret);
    }
    std::lock_guard<std::mutex> lock(thread_lock_);
    // Two Closes may have waited for the same thread. The slower one must not drop a newer thread
    // that a Play has stored in between, so only the joined thread is cleared.
    if (video_render_thread_ == thread) video_render_thread_.reset();
  }
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayer Close %p end", static_cast<void*>(this));
}

uint32_t SDKVideoPlayer::VideoThreadEntry(void* self) {
  TraceWrite(TRACE_LEVEL_INFO, false, "[SDKVideoPlayer] VideoThreadEntry Start player-%p", self);
  static_cast<SDKVideoPlayer*>(self)->DoVideoThread();
  TraceWrite(TRACE_LEVEL_INFO, false, "[SDKVideoPlayer] VideoThreadEntry End player-%p", self);
  return 0;
}

// The whole life of the Player: made here, driven by the loop and destroyed here, all on one
// thread. Play therefore does not wait for the Player to be made.
void SDKVideoPlayer::DoVideoThread() {
  VideoThreadState state;
  // The JSON text is a temporary that dies at the end of this statement, so a factory must copy
  // what it wants to keep. url_ lives as long as this object.
  state.player = factory_.Create(url_.c_str(), config_.ToJson().c_str());
  if (state.player == nullptr) {
    // Commands are still taken, so that Close ends the thread.
    TraceWrite(TRACE_LEVEL_ERROR, true, "SDKVideoPlayer %p the player cannot be made",
               static_cast<void*>(this));
  }
  // Each pass takes at most one command, kNotifiesPerPass notifications and one frame. `ref_` is
  // tested only here, so the pass that takes the close still delivers: the host can get callbacks
  // after calling Close, but none after a Close that joined the thread.
  while (ref_ >= 1) {
    bool worked = RunCommand(&state);
    if (state.player != nullptr) {
      // `|=` rather than `||`, which would skip the later steps once one had found work and let a
      // run of commands hold back the frames.
      worked |= DeliverNotifications(&state);
      worked |= DeliverFrame(&state);
    }
    // Sleeps only after a pass that found nothing, so a backlog is worked off without pauses while
    // an idle thread does not spin.
    if (!worked) platform::Sleep(2);
  }

  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayerCommand this-%p out loop player-%p ref-%d",
             static_cast<void*>(this), static_cast<void*>(state.player), ref_);
  if (state.player != nullptr) {
    TraceWrite(TRACE_LEVEL_INFO, false,
               "SDKVideoPlayerCommand this-%p Before Release player-%p ref-%d",
               static_cast<void*>(this), static_cast<void*>(state.player), ref_);
    factory_.Destroy(state.player);
    state.player = nullptr;
    TraceWrite(TRACE_LEVEL_INFO, false,
               "SDKVideoPlayerCommand this-%p out Release player-%p end ref-%d",
               static_cast<void*>(this), static_cast<void*>(state.player), ref_);
  }
}

// Takes one command and owns it from the pop on; it is deleted on return.
bool SDKVideoPlayer::RunCommand(VideoThreadState* state) {
  std::unique_ptr<SDKVideoPlayerCommand> command(cmd_queue_.Pop());
  if (command == nullptr) return false;
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayerCommand this-%p cmd-%u player-%p ref-%d start",
             static_cast<void*>(this), command->cmd, static_cast<void*>(state->player), ref_);
  Execute(*command, state);
  TraceWrite(TRACE_LEVEL_INFO, false, "SDKVideoPlayerCommand this-%p cmd-%u player-%p ref-%d end",
             static_cast<void*>(this), command->cmd, static_cast<void*>(state->player), ref_);
  return true;
}

void SDKVideoPlayer::Execute(const SDKVideoPlayerCommand& command, VideoThreadState* state) {
  // Handled before the check for a player, so that Close also ends a thread whose Player could not
  // be made. Nothing raises ref_ again, so a close is final for this object.
  if (command.cmd == SDKVIDEOPLAYERCMD_CLOSE) {
    --ref_;
    return;
  }
  IPlayer* player = state->player;
  // Without a Player the other commands are taken and dropped.
  if (player == nullptr) return;
  switch (command.cmd) {
    case SDKVIDEOPLAYERCMD_SETVOLUME:
      player->SetVolume(command.arg);
      break;
    case SDKVIDEOPLAYERCMD_SEEK:
      // Bit 1 is passed first, then bit 0: the reverse of their order in arg.
      player->Seek(command.value, (command.arg & 2) != 0, (command.arg & 1) != 0);
      break;
    case SDKVIDEOPLAYERCMD_PAUSE:
      player->Pause();
      break;
    case SDKVIDEOPLAYERCMD_RESUME:
      player->Resume();
      break;
    case SDKVIDEOPLAYERCMD_SETSPEED:
      // Kept here as well as sent on, because DeliverFrame needs it for the callback limit.
      // QueuePercent lets through only 1 to 2147483647, so the cast keeps the value.
      state->speed = static_cast<int32_t>(command.arg);
      TraceWrite(TRACE_LEVEL_INFO, false, "set play speed: %d", state->speed);
      player->SetSpeed(command.arg);
      break;
    case SDKVIDEOPLAYERCMD_SHOWSUBTITLE:
      player->ShowSubtitle(command.arg != 0);
      break;
    case SDKVIDEOPLAYERCMD_SETLOOPCOUNT:
      TraceWrite(TRACE_LEVEL_INFO, false, "SDKVIDEOPLAYERCMD_SETLOOPCOUNT");
      factory_.SetLoopCount(player, static_cast<int32_t>(command.arg));
      break;
    case SDKVIDEOPLAYERCMD_SETCALLBACKINTERVAL:
      player->SetProgressInterval(command.arg);
      break;
    default:
      break;  // logged by the caller, without effect
  }
}

// With 25 notifications waiting, three passes deliver 10, 10 and 5, with a chance for a command
// and a frame between them. Without a callback they are still drained and released.
bool SDKVideoPlayer::DeliverNotifications(VideoThreadState* state) {
  bool delivered = false;
  for (int i = 0; i < kNotifiesPerPass; ++i) {
    IDecoderStringBuffer* text = nullptr;
    state->player->GetNotify(&text);
    if (text == nullptr) break;
    // The buffer is released right after this call, so the host must copy the text if it needs it
    // later.
    if (notify_cb_ != nullptr) notify_cb_(user_, text->GetText());
    text->Release();
    delivered = true;
  }
  return delivered;
}

// Takes one frame, copies it into the state's buffer, gives it back and then calls the host unless
// the limit holds it back. True means a frame was taken, even when it was not shown.
bool SDKVideoPlayer::DeliverFrame(VideoThreadState* state) {
  IDecoderVideoBuffer* frame = nullptr;
  state->player->GetVideoFrame(&frame);
  if (frame == nullptr) return false;
  StoreFrame(frame, state);
  // The frame goes back before the callback, so the Player can fill it again meanwhile.
  state->player->ReleaseVideoFrame(frame);

  // Without a buffer nothing has been shown yet; a frame of an unknown type leaves the previous
  // picture, which is shown again.
  const int64_t now = av_gettime_relative();
  if (state->frame != nullptr) {
    // The gap counts from the last frame shown, as a skipped frame does not move last_callback_us.
    // At speed 250 with a frame every 10 ms, those at 10 and 20 ms are skipped and the one at 30
    // ms is shown. Exactly 200 is not limited.
    if (state->speed > kCallbackLimitSpeed && state->called_back &&
        now - state->last_callback_us < kMinCallbackGapUs) {
      // Converted and given back, but not shown: above double speed the host gets at most
      // about 33 frames a second.
    } else {
      const int32_t interval = static_cast<int32_t>(now - state->last_callback_us);
      state->last_callback_us = now;
      state->called_back = true;
      ++state->callback_count;
      CallBack(state);
      // In microseconds: a gap of 8000 or 150000 is logged, while an ordinary 40000 (25 frames a
      // second) is not.
      if (interval > 0 && (interval < 10000 || interval > 100000)) {
        TraceWrite(TRACE_LEVEL_INFO, true, "SDK Video CB Interval %d", interval);
      }
    }
  }

  int32_t elapsed_ms = 0;
  if (FpsStatElapsed(&state->stat_start_us, &elapsed_ms)) {
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "[stat] video render %d cost %d", state->callback_count,
               elapsed_ms);
    state->callback_count = 0;
  }
  return true;
}

// Leaves in state->frame either converted pixels or a filled block. When an allocation fails the
// buffer is null, and DeliverFrame then makes no callback.
void SDKVideoPlayer::StoreFrame(IDecoderVideoBuffer* frame, VideoThreadState* state) {
  const uint32_t type = frame->GetType();
  if (type == VIDEOBUFFER_TYPE_YUV420P) {
    uint8_t* planes[3];
    uint32_t strides[3];
    uint32_t width = 0, height = 0, reserved = 0;
    frame->GetPlanes(planes, strides, &width, &height, &reserved);
    // Freed before the new buffer is requested, so the two are not held at once. Frames of an
    // unchanged size reuse the buffer.
    if (state->frame != nullptr && (state->width != width || state->height != height)) {
      state->frame.reset();
    }
    state->width = width;
    state->height = height;
    state->holds_block = false;
    if (state->frame == nullptr) {
      // Four bytes a pixel: 1920x1080 takes 8294400. Starting the product with size_t keeps it
      // from wrapping at 32 bits where size_t is wider.
      state->frame.reset(new (std::nothrow) uint8_t[size_t{width} * height * 4]);
      if (state->frame == nullptr) {
        TraceWrite(TRACE_LEVEL_ERROR, true, "SDKVideoPlayer %p no memory for a %ux%u frame",
                   static_cast<void*>(this), width, height);
        return;
      }
    }
    // libyuv's ARGB is a little-endian word, so the bytes lie in memory as B, G, R, A. Rows are
    // packed, with a stride of width * 4, the same value CallBack reports.
    const int ret = libyuv::I420ToARGB(
        planes[0], static_cast<int>(strides[0]), planes[1], static_cast<int>(strides[1]), planes[2],
        static_cast<int>(strides[2]), state->frame.get(), static_cast<int>(width * 4),
        static_cast<int>(width), static_cast<int>(height));
    if (ret != 0) {
      TraceWrite(TRACE_LEVEL_ERROR, true, "SDKVideoPlayer %p I420ToARGB %ux%u ret-%d",
                 static_cast<void*>(this), width, height, ret);
    }
    return;
  }
  if (type == VIDEOBUFFER_TYPE_TEXTURE) {
    // A pixel buffer is not reused for a block, since its size follows the picture and not
    // HW_FRAME_BLOCK_BYTES.
    if (state->frame == nullptr || !state->holds_block) {
      // Zeroed whole: the host must never see memory of ours it was not given.
      state->frame.reset(new (std::nothrow) uint8_t[HW_FRAME_BLOCK_BYTES]());
      if (state->frame == nullptr) return;
      state->holds_block = true;
      state->width = HW_FRAME_BLOCK_WIDTH;
      state->height = HW_FRAME_BLOCK_HEIGHT;
    }
    // Built afresh for each frame and copied whole, so no field of the previous block, such as its
    // texture description, survives into this one.
    HardwareFrameBlock block = {};
    block.tag = HW_FRAME_BLOCK_TAG;
    block.width = block.width_again = frame->GetWidth();
    block.height = block.height_again = frame->GetHeight();
    block.shared_handle = frame->GetSharedHandle() & 0xFFFFFFFFu;
    // Without a description (a buffer that has none) the fields stay zero: no tag, no import.
    if (const SharedTextureDesc* desc = frame->GetSharedTextureDesc()) block.texture = *desc;
    memcpy(state->frame.get(), &block, sizeof(block));
    return;
  }
  TraceWrite(TRACE_LEVEL_ERROR, true, "UnDefined Type -%u", type);
}

// The host gets the video thread's own buffer, which the next frame overwrites or frees: it must
// copy what it needs before returning.
void SDKVideoPlayer::CallBack(VideoThreadState* state) {
  if (video_cb_ == nullptr) return;
  video_cb_(user_, state->frame.get(), static_cast<int>(state->width),
            static_cast<int>(state->height), static_cast<int>(state->width * 4),
            state->holds_block ? 1 : 0);
}

// The flags and the audio callback are not used. The player does nothing until Play, and the host
// ends it with DeleteSDKVideoPlayer.
extern "C" ORVEL_EXPORT IVideoPlayer* CreateSDKVideoPlayer(const char* url, int /*flags*/,
                                                           const char* configJson,
                                                           VideoFrameCb video, NotifyCb notify,
                                                           AudioFrameCb /*audio*/, void* user) {
  // No exception may leave an export: a null URL, or no memory, gives no player.
  try {
    return new SDKVideoPlayer(url, configJson, video, notify, user);
  } catch (...) {
    return nullptr;
  }
}

// Takes only pointers from CreateSDKVideoPlayer, because of the downcast. A player still running
// is closed first, so this can block until its video thread ends.
extern "C" ORVEL_EXPORT void DeleteSDKVideoPlayer(IVideoPlayer* player) {
  if (player == nullptr) return;
  auto* sdk_player = static_cast<SDKVideoPlayer*>(player);
  // After a refusal the object is still alive, and the host has to delete it again from another
  // thread.
  if (sdk_player->OnVideoThread()) {
    // Deleting the object its own thread runs on would pull it from under that thread.
    TraceWrite(TRACE_LEVEL_INFO, false,
               "[warn] SDKVideoPlayer %p delete refused on its own video thread (from a callback)",
               static_cast<void*>(sdk_player));
    return;
  }
  delete sdk_player;
}
