// The playback object for one media URL: a Decoder, a two-frame pool exchanged with the Decoder's
// video pool, the render threads, their command queues and the host's notification list.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/command_queue.h"
#include "core/critical_section.h"
#include "engine/buffers/buffer_pool.h"
#include "engine/buffers/string_buffer.h"
#include "engine/buffers/video_buffer.h"
#include "orvel/decoder_buffers.h"
#include "orvel/player.h"
#include "platform/event.h"
#include "platform/thread.h"

class Decoder;
struct WaveOutput;

enum PlayerCommandType : uint32_t {
  PLAYERCMD_PAUSE = 1,
  PLAYERCMD_RESUME = 2,
  PLAYERCMD_SETVOLUME = 3,  // value: percent
  PLAYERCMD_SETSPEED = 4,   // value: percent, 100 = normal
  PLAYERCMD_RESETSUBTITLE = 5,
  PLAYERCMD_SHOWSUBTITLE = 6,  // value: 0 hide, 1 show
};

// A small command for one render thread; deleted by the thread that pops it.
struct PlayerCommand {
  uint32_t cmd;
  uint32_t value;
};

class Player final : public IPlayer {
 public:
  Player(const char* url, const char* configJson);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  // Stops and joins the render threads (never freeing what a live thread uses), then releases
  // the Decoder, the frame pool and the queued notifications.
  ~Player();

  // IPlayer
  void GetVideoFrame(IDecoderVideoBuffer** out) override;
  void ReleaseVideoFrame(IDecoderVideoBuffer* frame) override;
  void GetNotify(IDecoderStringBuffer** out) override;
  void Pause() override;
  void Resume() override;
  void Seek(float position, bool precise, bool relativePosition) override;
  void SetVolume(uint32_t percent) override;
  void SetSpeed(uint32_t percent) override;
  void ShowSubtitle(bool show) override;
  void SetProgressInterval(uint32_t milliseconds) override;
  void Release() override;

  // The number of plays to make, the current one included; each end of play takes one.
  void SetLoopCount(int32_t count);

  // Queues a text for the host; past 500 queued texts the oldest is dropped first.
  void PushNotify(const char* text);

  // The most texts the host's list keeps before it drops the oldest.
  static constexpr size_t kMaxQueuedNotifications = 500;
  // How long the destructor waits for a render thread before it warns (and waits on).
  static constexpr uint32_t kJoinWarnMs = 5000;

 private:
  static uint32_t VideoRenderThreadEntry(void* player);
  static uint32_t AudioRenderThreadEntry(void* player);
  static uint32_t SubtitleRenderThreadEntry(void* player);

  // Thread bodies (player_video_render.cpp, player_audio_render.cpp,
  // player_subtitle_render.cpp).
  void DoVideoRenderThread();
  void DoAudioRenderThread();
  void DoSubtitleRenderThread();

  // Video render thread steps.
  struct VideoRenderState;
  // Takes one command; true when there was one.
  bool TakeVideoCommand(VideoRenderState* state);
  // A seek since the last pass: the end reports of the play before it no longer count, and the
  // pacing starts afresh.
  void ForgetPlayBeforeSeek(VideoRenderState* state);
  // Every text the Decoder queued: the preparation read, the end reports kept, the rest passed
  // on to the host or dropped.
  void TakeDecoderNotifications(VideoRenderState* state);
  // Paces the frame, hands it over and reports it.
  void ShowFrame(VideoRenderState* state, IDecoderVideoBuffer* frame);
  // Sleeps until the frame at unscaled `pts` and speed-scaled `spts` is due.
  void WaitForFrameTime(VideoRenderState* state, int64_t pts, int64_t spts);
  void HandOverFrame(IDecoderVideoBuffer* frame);
  // The video clock, the Decoder's play position and the progress of the frame handed over.
  void ReportFrame(VideoRenderState* state, int64_t pts, int64_t spts, uint32_t hand_over_time);
  void WriteFrameStat(VideoRenderState* state);
  void TestEndOfPlay(VideoRenderState* state);
  void TakeOnePlay();

  // Audio render thread steps. The output is opened and shown to the stop under wave_lock_, and
  // hidden from it again before it is closed.
  struct AudioRenderState;
  WaveOutput* OpenWaveOutput();
  void CloseWaveOutput(WaveOutput* output);
  // Takes one command; true when there was one.
  bool TakeAudioCommand(AudioRenderState* state);
  // A pass without a block: flushes what the device holds, shows the thread idle once it has
  // played everything, and waits for the event unless the pass took a command (more may wait).
  void WaitForBlock(AudioRenderState* state, bool took_command);
  // Resamples the block for the speed, scales its volume and writes it, or paces by the clock
  // without a device.
  void WriteBlock(AudioRenderState* state, IDecoderAudioBuffer* block);
  // The audio clock at the block written, and without video the play position and progress.
  void ReportBlock(AudioRenderState* state, int64_t pts);

  // The onPlayProgress text of a frame or block at unscaled `pts`.
  void QueueProgress(int64_t pts, int64_t first_pts, bool paused);

  // Waits `ms` on the thread's event, which the stop sets; other sets do not cut it short.
  void SleepWhileRunning(platform::Event* wake, uint32_t ms);

  // Queues a command for a render thread and wakes it.
  void PushCommand(CommandQueue<PlayerCommand>* queue, platform::Event* wake, uint32_t cmd,
                   uint32_t value);

  void JoinRenderThread(platform::Thread* thread, const char* name);

  // Subtitle commands wait only while a subtitle render thread runs to take them.
  void PushSubtitleCommand(uint32_t cmd, uint32_t value);

  // The host's two frames: filled by the video render thread, read by the host; locks itself.
  BufferPool<VideoBuffer>* video_frames_;
  // One inbox per render thread, filled by the host's calls; each locks itself.
  CommandQueue<PlayerCommand> video_commands_;
  CommandQueue<PlayerCommand> audio_commands_;
  CommandQueue<PlayerCommand> subtitle_commands_;
  NotifyQueue notify_buffers_{kMaxQueuedNotifications};  // locks itself
  // Started by the constructor, joined by the destructor.
  platform::Thread video_render_thread_;
  platform::Thread audio_render_thread_;
  platform::Thread subtitle_render_thread_;
  Decoder* decoder_ = nullptr;  // made by the constructor, released by the destructor
  // Each render thread's wake-up: set by the Decoder when a frame, block or notification comes
  // ready, by the host's commands and by the stop.
  platform::Event video_render_wake_;
  platform::Event audio_render_wake_;
  platform::Event subtitle_render_wake_;
  // The audio render thread's open output, so that the stop can cut a write short.
  std::mutex wave_lock_;
  WaveOutput* wave_output_ = nullptr;  // guarded by wave_lock_
  // Cleared by the destructor; every render thread polls it.
  std::atomic<bool> running_{true};
  std::atomic<uint32_t> progress_interval_{200};  // written by the host, read by the render threads
  // The speed-scaled time of the frame last handed over: written by the video render thread, read
  // by the subtitle render thread, which times the subtitles by it.
  std::atomic<int64_t> video_clock_{0};
  // The speed-scaled time of the block last written: written by the audio render thread, read by
  // the video render thread, which paces towards it.
  std::atomic<int64_t> audio_clock_{0};
  // Written by the video render thread from onPlayPrepare, read by the audio render thread.
  std::atomic<int64_t> duration_{0};
  std::atomic<bool> has_audio_{false};
  std::atomic<bool> has_video_{false};
  // Written by the audio render thread, read by the video render thread for the end of play:
  // cleared before each look for a block, set when the look found none and the device had
  // played everything written (and the video render thread's event set with it).
  std::atomic<bool> audio_idle_{true};
  // Written by the host, taken down by the video render thread at each end of play.
  std::atomic<int32_t> loop_count_{1};
  // Counts the seeks asked of the Decoder (written by whichever thread seeks, the host's or the
  // video render thread's replay): the video render thread forgets the end reports of the play
  // before a seek, and takes only those the Decoder tagged with the current count, since the
  // Decoder reads to the end again from its target.
  std::atomic<uint32_t> seeks_{0};
};
