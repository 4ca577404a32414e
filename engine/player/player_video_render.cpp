// The video render thread: the Decoder's notifications turned into the host's, frames paced
// against the audio clock and handed to the two-frame pool, progress, and the end of each play.
#include <cinttypes>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "core/trace_log.h"
#include "engine/decoder/decoder.h"
#include "engine/notify_text.h"
#include "engine/player/player.h"
#include "engine/player/player_frame_pacer.h"
#include "engine/player/player_speed.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kUnpreparedWaitMs = 20;

// The Decoder's texts that reach the host under a name of the host's.
struct HostText {
  std::string_view decoder_type;
  std::string_view host_type;
};
constexpr HostText kTranslatedTexts[] = {
    {notify::kSeekCompleted, notify::kOnSeekCompleted},
    {notify::kStreamRecordOpen, notify::kOnStreamRecordOpen},
    {notify::kStreamRecordCompleted, notify::kOnStreamRecordCompleted},
    {notify::kStreamRecordCloseAndDelFile, notify::kOnStreamRecordCloseAndDelFile},
};

}  // namespace

// What the video render thread alone reads and writes, from its start to its end.
struct Player::VideoRenderState {
  bool paused = false;
  bool prepared = false;  // onPlayPrepare came
  int32_t prepare_code = 0;
  int32_t speed = 100;
  // The end reports of the current play.
  bool video_done = false;
  bool audio_done = false;
  uint32_t seeks_seen = 0;  // seeks_ when the last pass looked
  // The first frame of the playback, which neither a seek nor a replay resets.
  bool first_frame = true;
  int64_t first_pts = 0;
  PlayerFramePacer pacer;
  uint32_t last_progress_time = platform::TimeGetTime();
  // Frames taken since the last "[stat]" line, those dropped while paused too.
  int32_t frame_count = 0;
  int64_t stat_start = 0;
};

void Player::DoVideoRenderThread() {
  VideoRenderState state;
  while (running_.load(std::memory_order_relaxed)) {
    // A pass that took a command goes round at once: more may wait behind it, and the event was
    // set once for them all.
    const bool took_command = TakeVideoCommand(&state);
    // Before the notifications are taken, so that an end reported after the seek is kept.
    ForgetPlayBeforeSeek(&state);
    TakeDecoderNotifications(&state);
    if (!state.prepared) {
      if (!took_command) video_render_wake_.Wait(kUnpreparedWaitMs);
      continue;
    }
    // A failed preparation has gone to the host: nothing will ever be shown.
    if (state.prepare_code != 0) return;

    IDecoderVideoBuffer* frame = nullptr;
    decoder_->GetVideoBuffer(&frame);
    if (frame == nullptr) {
      TestEndOfPlay(&state);
      // Whatever the pass waits for sets the event: a frame, a notification, a command, a seek,
      // the stop, and for the end of play the audio render thread once it is idle.
      if (!took_command) video_render_wake_.Wait(platform::INFINITE);
    } else {
      ++state.frame_count;
      // While paused only the frames of a seek are shown, so a seek shows its target.
      if (state.paused && (frame->GetFlags() & VIDEOBUFFER_FLAG_SEEK) == 0) {
        decoder_->ReleaseVideoBuffer(frame);
        continue;
      }
      ShowFrame(&state, frame);
    }
    WriteFrameStat(&state);
  }
}

bool Player::TakeVideoCommand(VideoRenderState* state) {
  PlayerCommand* command = video_commands_.Pop();
  if (command == nullptr) return false;
  if (command->cmd == PLAYERCMD_PAUSE) state->paused = true;
  if (command->cmd == PLAYERCMD_RESUME) state->paused = false;
  if (command->cmd == PLAYERCMD_SETSPEED) state->speed = static_cast<int32_t>(command->value);
  delete command;
  return true;
}

void Player::ForgetPlayBeforeSeek(VideoRenderState* state) {
  const uint32_t seeks = seeks_.load(std::memory_order_relaxed);
  if (seeks == state->seeks_seen) return;
  state->seeks_seen = seeks;
  state->video_done = false;
  state->audio_done = false;
  // The frame the seek asked for is shown as soon as it comes.
  state->pacer.Restart();
}

void Player::ShowFrame(VideoRenderState* state, IDecoderVideoBuffer* frame) {
  const int64_t pts = frame->GetPts();
  const int64_t spts = ScaleBySpeed(pts, state->speed);
  WaitForFrameTime(state, pts, spts);
  const uint32_t hand_over_time = platform::TimeGetTime();
  HandOverFrame(frame);
  ReportFrame(state, pts, spts, hand_over_time);
}

void Player::WaitForFrameTime(VideoRenderState* state, int64_t pts, int64_t spts) {
  const PlayerFramePacer::Wait wait = state->pacer.Next(
      pts, spts, video_clock_.load(std::memory_order_relaxed),
      audio_clock_.load(std::memory_order_relaxed), platform::TimeGetTime(), state->speed);
  if (wait.adjust_ms != 0) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "sync: avdiff = %lld",
               static_cast<long long>(wait.avdiff));
  }
  if (wait.sleep_ms > 0) {
    SleepWhileRunning(&video_render_wake_, static_cast<uint32_t>(wait.sleep_ms));
  }
}

void Player::ReportFrame(VideoRenderState* state, int64_t pts, int64_t spts,
                         uint32_t hand_over_time) {
  if (state->first_frame) {
    state->first_pts = pts;
    state->first_frame = false;
  }
  video_clock_.store(spts, std::memory_order_relaxed);
  subtitle_render_wake_.Set();  // the subtitles are timed by this clock
  // The Decoder compares the position with unscaled times (relative seeks, seek targets), so it
  // gets the unscaled time; the clock stays scaled for pacing.
  decoder_->SetPlayPosition(pts);
  if (hand_over_time - state->last_progress_time >=
          progress_interval_.load(std::memory_order_relaxed) ||
      state->paused) {
    QueueProgress(pts, state->first_pts, state->paused);
    state->last_progress_time = hand_over_time;
  }
}

void Player::WriteFrameStat(VideoRenderState* state) {
  int32_t elapsed_ms = 0;
  if (!FpsStatElapsed(&state->stat_start, &elapsed_ms)) return;
  TraceWrite(TRACE_LEVEL_VERBOSE, true, "[stat] sync vfps %d cost %d", state->frame_count,
             elapsed_ms);
  state->frame_count = 0;
}

void Player::TakeDecoderNotifications(VideoRenderState* state) {
  for (;;) {
    if (decoder_ == nullptr) return;
    uint32_t seek = 0;
    IDecoderStringBuffer* text = decoder_->TakeNotify(&seek);
    if (text == nullptr) return;
    JsonHolder json(cJSON_Parse(text->GetText()));
    if (!json.IsNull()) {
      const std::string type = JsonGetString(json.Get(), "type", "");
      if (type == notify::kOnPlayPrepare) {
        state->prepared = true;
        duration_.store(JsonGetInt(json.Get(), "duration", 0), std::memory_order_relaxed);
        state->prepare_code = JsonGetInt(json.Get(), "code", 0);
        has_audio_.store(JsonGetInt(json.Get(), "hasAudioStream", 0) != 0,
                         std::memory_order_relaxed);
        has_video_.store(JsonGetInt(json.Get(), "hasVideoStream", 0) != 0,
                         std::memory_order_relaxed);
        PushNotify(text->GetText());
      } else if (type == notify::kVideoDecodeCompleted || type == notify::kAudioDecodeCompleted) {
        // A report tagged with an earlier seek ends the play before it, not this one: the
        // Decoder may have met the end just before it took the seek.
        if (seek == seeks_.load(std::memory_order_relaxed)) {
          if (type == notify::kVideoDecodeCompleted) {
            state->video_done = true;
          } else {
            state->audio_done = true;
          }
        }
      } else {
        for (const HostText& translated : kTranslatedTexts) {
          if (type == translated.decoder_type) {
            PushNotify(notify::TypeOnly(translated.host_type).c_str());
          }
        }
      }
    }
    text->Release();
  }
}

void Player::HandOverFrame(IDecoderVideoBuffer* frame) {
  // A frame is never copied: the host's pool gives the Decoder one of its buffers in exchange,
  // the oldest unread frame when the host has fallen behind.
  VideoBuffer* exchanged = video_frames_->GetWritable();
  if (exchanged == nullptr) {
    // The host holds both buffers: this frame is dropped.
    decoder_->ReleaseVideoBuffer(frame);
    return;
  }
  video_frames_->PushReady(static_cast<VideoBuffer*>(frame->GetSelf()));
  decoder_->ReleaseVideoBuffer(exchanged);
}

void Player::TestEndOfPlay(VideoRenderState* state) {
  const bool has_audio = has_audio_.load(std::memory_order_relaxed);
  const bool has_video = has_video_.load(std::memory_order_relaxed);
  // The Decoder reports the end of decoding once every block is in its pool, while they may
  // still wait to be played: the play ends only once none is left there and the audio render
  // thread, since it last took one, has found none with the device played out. The pool is
  // looked at first: the thread clears its flag before it takes a block, so a block taken after
  // this look cannot be missed.
  const bool audio_played_out =
      !decoder_->HasAudioBlockReady() && audio_idle_.load(std::memory_order_relaxed);
  if (has_video && has_audio) {
    if (state->video_done && state->audio_done && audio_played_out) {
      state->video_done = false;
      state->audio_done = false;
      TakeOnePlay();
    }
  } else if (has_audio) {
    if (state->audio_done && audio_played_out) {
      state->audio_done = false;
      TakeOnePlay();
    }
  } else if (has_video) {
    if (state->video_done) {
      state->video_done = false;
      TakeOnePlay();
    }
  }
}

void Player::TakeOnePlay() {
  const int32_t left = loop_count_.load(std::memory_order_relaxed) - 1;
  loop_count_.store(left, std::memory_order_relaxed);
  // An input of unknown duration ignores a seek, so a replay would never start and never end.
  if (left > 0 && duration_.load(std::memory_order_relaxed) > 0) {
    Seek(0.0f, true, false);
  } else {
    PushNotify(notify::TypeOnly(notify::kOnPlayCompleted).c_str());
  }
}
