// The Player: construction and shutdown, the IPlayer operations, the host's notification list,
// FFmpeg's log routed into the trace log, and the CreatePlayer export.
#include "engine/player/player.h"

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "audio/wave_output.h"
#include "core/auto_lock.h"
#include "core/config.h"
#include "core/trace_log.h"
#include "engine/buffers/string_buffer.h"
#include "engine/decoder/decoder.h"
#include "engine/notify_text.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

// FFmpeg's texts are cut at this length, as every trace message is.
constexpr size_t kAvLogTextBytes = 2u << 20;

void AvLogCallback(void* /*context*/, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  // FFmpeg logs from any of its threads at once: each thread formats into a buffer of its own,
  // on the heap, since 2 MiB does not belong on the stack of FFmpeg's worker threads.
  thread_local std::vector<char> text;
  if (text.empty()) text.resize(kAvLogTextBytes);
  va_list copy;
  va_copy(copy, arguments);
  const int written = vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  if (written < 0) return;
  size_t length = std::min(static_cast<size_t>(written), text.size() - 1);
  // Every trace line ends in CR LF alone.
  if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  if (length == 0) return;
  TraceWrite(TRACE_LEVEL_INFO, level <= AV_LOG_INFO, "%s", text.data());
}

std::once_flag g_ffmpeg_once;

// FFmpeg's log goes to the trace log while a Player lives. The last one to go gives FFmpeg its
// own callback back, so that a host that unloads this code leaves FFmpeg nothing of it to call.
std::mutex& LogRouteLock() {
  static auto* lock = new std::mutex;  // never destroyed: Players may end during exit()
  return *lock;
}
int g_log_route_players = 0;  // guarded by LogRouteLock()

void RouteFfmpegLog() {
  std::lock_guard<std::mutex> lock(LogRouteLock());
  if (g_log_route_players++ == 0) av_log_set_callback(AvLogCallback);
}

void UnrouteFfmpegLog() {
  std::lock_guard<std::mutex> lock(LogRouteLock());
  if (--g_log_route_players == 0) av_log_set_callback(av_log_default_callback);
}

}  // namespace

Player::Player(const char* url, const char* configJson)
    : video_frames_(new BufferPool<VideoBuffer>(/*overwrite_oldest=*/true)) {
  video_frames_->PushFree(new VideoBuffer());
  video_frames_->PushFree(new VideoBuffer());

  // Two players made at the same moment must both find the network layer ready.
  std::call_once(g_ffmpeg_once, [] { avformat_network_init(); });
  av_log_set_level(GetAVLogLevel());
  RouteFfmpegLog();

  // CreateDecoder makes a Decoder: the Player uses its own engine's type, for the wake-ups.
  decoder_ = static_cast<Decoder*>(CreateDecoder(url, configJson));
  // Without a Decoder or the thread that reads its reports the host would wait for a preparation
  // that never comes: it is told that the input could not be opened.
  if (decoder_ == nullptr ||
      !video_render_thread_.Start(VideoRenderThreadEntry, this, "video-render")) {
    PushNotify(notify::PrepareFailed(notify::kPrepareOpenFailed).c_str());
    return;
  }
  decoder_->SetReaderWakers(&video_render_wake_, &audio_render_wake_, &subtitle_render_wake_);
  decoder_->Init();
  audio_render_thread_.Start(AudioRenderThreadEntry, this, "audio-render");
  subtitle_render_thread_.Start(SubtitleRenderThreadEntry, this, "subtitle-render");
}

Player::~Player() {
  running_.store(false, std::memory_order_relaxed);
  for (platform::Event* wake : {&video_render_wake_, &audio_render_wake_, &subtitle_render_wake_}) {
    wake->Set();
  }
  {
    // A write that waits for the device to play out what it holds would keep the stop waiting
    // for as long as that audio lasts (minutes for a slow rate or speed).
    std::lock_guard<std::mutex> lock(wave_lock_);
    WaveOutputInterrupt(wave_output_);
  }
  JoinRenderThread(&video_render_thread_, "video_render_thread_");
  JoinRenderThread(&audio_render_thread_, "audio_render_thread_");
  JoinRenderThread(&subtitle_render_thread_, "subtitle_render_thread_");

  if (decoder_ != nullptr) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "decons Player-%p decoder_-%p dispose start",
               static_cast<void*>(this), static_cast<void*>(decoder_));
    decoder_->Release();
    decoder_ = nullptr;
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "decons Player-%p Release End",
               static_cast<void*>(this));
  }
  // Every thread of this playback has ended: FFmpeg logs nothing more for it.
  UnrouteFfmpegLog();

  delete video_frames_;
  video_frames_ = nullptr;

  TraceWrite(TRACE_LEVEL_INFO, false, "decons Player-%p End", static_cast<void*>(this));
}

void Player::JoinRenderThread(platform::Thread* thread, const char* name) {
  if (!thread->IsStarted()) return;
  const uint32_t tid = thread->Id();
  TraceWrite(TRACE_LEVEL_VERBOSE, false, "decons Player-%p wait %s(tid=%u) start",
             static_cast<void*>(this), name, tid);
  const uint32_t ret = thread->Join(kJoinWarnMs);
  if (ret != platform::WAIT_OBJECT_0) {
    TraceWrite(TRACE_LEVEL_INFO, false, "[warn] Player-%p WaitForSingleObject %s(tid=%u) ret=%u",
               static_cast<void*>(this), name, tid, ret);
    // The thread still uses this object: freeing it now would pull memory from under it. Every
    // wait in the render threads ends on the stop, so it ends.
    thread->Join(platform::INFINITE);
  }
  thread->Close();
  TraceWrite(TRACE_LEVEL_VERBOSE, false, "decons Player-%p wait %s end", static_cast<void*>(this),
             name);
}

uint32_t Player::VideoRenderThreadEntry(void* player) {
  static_cast<Player*>(player)->DoVideoRenderThread();
  return 0;
}

uint32_t Player::AudioRenderThreadEntry(void* player) {
  static_cast<Player*>(player)->DoAudioRenderThread();
  return 0;
}

uint32_t Player::SubtitleRenderThreadEntry(void* player) {
  static_cast<Player*>(player)->DoSubtitleRenderThread();
  return 0;
}

void Player::GetVideoFrame(IDecoderVideoBuffer** out) { *out = video_frames_->PopReady(); }

void Player::ReleaseVideoFrame(IDecoderVideoBuffer* frame) {
  if (frame == nullptr) return;
  video_frames_->PushFree(static_cast<VideoBuffer*>(frame->GetSelf()));
}

// The host's GetNotify never waits on another process: the queue's lock is not held across the
// trace line, whose log waits on a machine-wide mutex.
void Player::GetNotify(IDecoderStringBuffer** out) {
  IDecoderStringBuffer* const text = notify_buffers_.Pop();
  *out = text;
  if (text != nullptr && strstr(text->GetText(), notify::kOnPlayProgress.data()) == nullptr) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "Player-%p notify_buffers_ GetNotify remove %p %s",
               static_cast<void*>(this), static_cast<void*>(text), text->GetText());
  }
}

void Player::PushNotify(const char* text) {
  IDecoderStringBuffer* const buffer = new StringBuffer(text);
  if (IDecoderStringBuffer* oldest = notify_buffers_.Push(buffer)) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "Player-%p notify_buffers_ remove %p",
               static_cast<void*>(this), static_cast<void*>(oldest));
    oldest->Release();
  }
  if (strstr(text, notify::kOnPlayProgress.data()) == nullptr) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "Player-%p notify_buffers_ add %p %s",
               static_cast<void*>(this), static_cast<void*>(buffer), text);
  }
}

void Player::PushCommand(CommandQueue<PlayerCommand>* queue, platform::Event* wake, uint32_t cmd,
                         uint32_t value) {
  queue->Push(new PlayerCommand{cmd, value});
  wake->Set();
}

void Player::Pause() {
  PushCommand(&video_commands_, &video_render_wake_, PLAYERCMD_PAUSE, 0);
  PushCommand(&audio_commands_, &audio_render_wake_, PLAYERCMD_PAUSE, 0);
  if (decoder_ != nullptr) decoder_->Pause();
}

void Player::Resume() {
  PushCommand(&video_commands_, &video_render_wake_, PLAYERCMD_RESUME, 0);
  PushCommand(&audio_commands_, &audio_render_wake_, PLAYERCMD_RESUME, 0);
  if (decoder_ != nullptr) decoder_->Resume();
}

void Player::Seek(float position, bool precise, bool relativePosition) {
  seeks_.fetch_add(1, std::memory_order_relaxed);
  if (decoder_ != nullptr) decoder_->Seek(position, precise, relativePosition);
  video_render_wake_.Set();
  PushSubtitleCommand(PLAYERCMD_RESETSUBTITLE, 0);
}

void Player::SetVolume(uint32_t percent) {
  PushCommand(&audio_commands_, &audio_render_wake_, PLAYERCMD_SETVOLUME, percent);
}

void Player::SetSpeed(uint32_t percent) {
  // The render threads divide by the speed as a signed 32-bit number: 0 would fault, and a value
  // above INT32_MAX would turn negative. Such a speed leaves the current one.
  if (percent < 1 || percent > static_cast<uint32_t>(INT32_MAX)) return;
  PushCommand(&video_commands_, &video_render_wake_, PLAYERCMD_SETSPEED, percent);
  PushCommand(&audio_commands_, &audio_render_wake_, PLAYERCMD_SETSPEED, percent);
  PushSubtitleCommand(PLAYERCMD_SETSPEED, percent);
}

void Player::ShowSubtitle(bool show) { PushSubtitleCommand(PLAYERCMD_SHOWSUBTITLE, show ? 1 : 0); }

void Player::SetProgressInterval(uint32_t milliseconds) {
  progress_interval_.store(milliseconds, std::memory_order_relaxed);
}

void Player::Release() {
  TraceWrite(TRACE_LEVEL_INFO, false, "Release Player %p", static_cast<void*>(this));
  delete this;
  TraceWrite(TRACE_LEVEL_VERBOSE, false, "Release end");
}

void Player::SetLoopCount(int32_t count) { loop_count_.store(count, std::memory_order_relaxed); }

void Player::PushSubtitleCommand(uint32_t cmd, uint32_t value) {
  if (!subtitle_render_thread_.IsStarted()) return;
  PushCommand(&subtitle_commands_, &subtitle_render_wake_, cmd, value);
}

void Player::QueueProgress(int64_t pts, int64_t first_pts, bool paused) {
  char text[1024];
  snprintf(text, sizeof(text),
           "{\"type\":\"onPlayProgress\",\"localtime\": %0.2f, \"curpts\": %.2f, \"curTime\": "
           "%.2f, \"wholeTime\": %.2f, \"isPause\": %d}",
           static_cast<double>(platform::TimeGetTime()), static_cast<double>(pts),
           static_cast<double>(pts - first_pts),
           static_cast<double>(duration_.load(std::memory_order_relaxed)), paused ? 1 : 0);
  PushNotify(text);
}

void Player::SleepWhileRunning(platform::Event* wake, uint32_t ms) {
  const int64_t deadline_us = platform::MonotonicMicros() + int64_t{ms} * 1000;
  while (running_.load(std::memory_order_relaxed)) {
    const int64_t left_us = deadline_us - platform::MonotonicMicros();
    if (left_us <= 0) return;
    wake->Wait(static_cast<uint32_t>((left_us + 999) / 1000));
  }
}

extern "C" ORVEL_EXPORT IPlayer* CreatePlayer(const char* url, const char* configJson) {
  // No exception may cross into the host: a player that cannot be made is a null one.
  try {
    return new Player(url, configJson);
  } catch (...) {
    return nullptr;
  }
}
