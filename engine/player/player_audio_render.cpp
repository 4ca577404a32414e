// The audio render thread: decoded blocks resampled for the speed, scaled for the volume and
// written to the wave device, which paces the thread; the last block written sets the audio clock.
#include "audio/wave_output.h"
#include "core/trace_log.h"
#include "engine/buffers/audio_buffer.h"
#include "engine/decoder/decoder.h"
#include "engine/player/player.h"
#include "engine/player/player_audio_pacer.h"
#include "engine/player/player_audio_rate.h"
#include "engine/player/player_speed.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kDeviceChannels = 2;
constexpr int kDeviceBits = 16;
constexpr int kDeviceBufferMs = 100;
constexpr int kDeviceBlockMs = 20;
constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kPausedSleepMs = 500;

}  // namespace

// What the audio render thread alone reads and writes, from its start to its end.
struct Player::AudioRenderState {
  explicit AudioRenderState(WaveOutput* opened) : output(opened) {}

  WaveOutput* const output;  // null when there is no device or it would not open
  // Without a device nothing paces the thread: the clock stands in for it, or the audio clock
  // would race ahead and drag the video with it.
  PlayerAudioPacer clock_pacer{int64_t{kDeviceBufferMs} * 1000};
  PlayerAudioRate rate_carry;
  bool paused = false;
  int32_t speed = 100;
  uint32_t volume = 100;
  bool first_block = true;
  int64_t first_pts = 0;
  uint32_t last_progress_time = platform::TimeGetTime();
};

void Player::DoAudioRenderThread() {
  AudioRenderState state(OpenWaveOutput());
  while (running_.load(std::memory_order_relaxed)) {
    const bool took_command = TakeAudioCommand(&state);
    if (state.paused) {
      // The device plays out what it holds and falls silent.
      state.clock_pacer.Reset();
      SleepWhileRunning(&audio_render_wake_, kPausedSleepMs);
      continue;
    }

    // Cleared before the look: the end of play takes an empty pool and this flag set together
    // to mean that every block taken has played.
    audio_idle_.store(false, std::memory_order_relaxed);
    IDecoderAudioBuffer* block = nullptr;
    decoder_->GetAudioBuffer(&block);
    if (block == nullptr) {
      WaitForBlock(&state, took_command);
      continue;
    }

    const int64_t pts = block->GetPts();
    WriteBlock(&state, block);
    // A stop during the write leaves the clock and the progress where they were.
    if (!running_.load(std::memory_order_relaxed)) {
      decoder_->ReleaseAudioBuffer(block);
      break;
    }
    ReportBlock(&state, pts);
    decoder_->ReleaseAudioBuffer(block);
  }
  CloseWaveOutput(state.output);
}

WaveOutput* Player::OpenWaveOutput() {
  WaveOutput* output = WaveOutputOpen(-1, kDeviceRate, kDeviceChannels, kDeviceBits,
                                      kDeviceBufferMs, kDeviceBlockMs);
  // A pass without a block waits for the device to play out.
  WaveOutputSetPlayedOutEvent(output, &audio_render_wake_);
  std::lock_guard<std::mutex> lock(wave_lock_);
  wave_output_ = output;
  // A stop that came before the output was shown to it has nothing to interrupt.
  if (!running_.load(std::memory_order_relaxed)) WaveOutputInterrupt(output);
  return output;
}

void Player::CloseWaveOutput(WaveOutput* output) {
  {
    std::lock_guard<std::mutex> lock(wave_lock_);
    wave_output_ = nullptr;
  }
  WaveOutputClose(output);
}

bool Player::TakeAudioCommand(AudioRenderState* state) {
  PlayerCommand* command = audio_commands_.Pop();
  if (command == nullptr) return false;
  if (command->cmd == PLAYERCMD_PAUSE) state->paused = true;
  if (command->cmd == PLAYERCMD_RESUME) state->paused = false;
  if (command->cmd == PLAYERCMD_SETVOLUME) state->volume = command->value;
  if (command->cmd == PLAYERCMD_SETSPEED) state->speed = static_cast<int32_t>(command->value);
  delete command;
  return true;
}

void Player::WaitForBlock(AudioRenderState* state, bool took_command) {
  // Nothing to write: what is written must still reach the speaker, the partly filled block too.
  // Only once the device has played it all is the thread idle, so that the end of play and a
  // replay do not cut the tail.
  WaveOutputFlush(state->output);
  const int64_t now_us = platform::MonotonicMicros();
  const bool played_out = state->output != nullptr ? WaveOutputPlayedOut(state->output)
                                                   : state->clock_pacer.PlayedOut(now_us);
  if (played_out) {
    audio_idle_.store(true, std::memory_order_relaxed);
    video_render_wake_.Set();  // the end of play may wait for it
  }
  // A command sets the event once for all those queued, so a pass that took one looks again at
  // once.
  if (took_command) return;
  // A block, a command, the stop and the device once it has played out set the event; without a
  // device the clock tells when the imagined one will have.
  uint32_t wait_ms = platform::INFINITE;
  if (!played_out && state->output == nullptr) {
    wait_ms = static_cast<uint32_t>((state->clock_pacer.LeftToPlay(now_us) + 999) / 1000);
  }
  audio_render_wake_.Wait(wait_ms);
}

void Player::WriteBlock(AudioRenderState* state, IDecoderAudioBuffer* block) {
  // The device always plays at 44100 Hz, so a block resampled to 44100 x 100 / speed plays in
  // 100 / speed of its time: tempo and pitch change together.
  const auto output_rate = static_cast<uint32_t>(ScaleBySpeed(kDeviceRate, state->speed));
  const uint32_t in_frames = block->GetSize() / kBytesPerFrame;
  block->Resample(
      state->rate_carry.ForBlock(in_frames, static_cast<AudioBuffer*>(block)->rate(), output_rate));
  block->ApplyVolume(state->volume);
  if (state->output != nullptr) {
    WaveOutputWrite(state->output, block->GetData(), static_cast<int>(block->GetSize()));
    return;
  }
  const int64_t duration_us = int64_t{block->GetSize() / kBytesPerFrame} * 1000000 / kDeviceRate;
  const int64_t wait_us = state->clock_pacer.Write(duration_us, platform::MonotonicMicros());
  if (wait_us > 0) {
    SleepWhileRunning(&audio_render_wake_, static_cast<uint32_t>((wait_us + 999) / 1000));
  }
}

void Player::ReportBlock(AudioRenderState* state, int64_t pts) {
  audio_clock_.store(ScaleBySpeed(pts, state->speed), std::memory_order_relaxed);
  const uint32_t now = platform::TimeGetTime();
  if (state->first_block) {
    state->first_pts = pts;
    state->first_block = false;
  }
  if (!has_audio_.load(std::memory_order_relaxed) || has_video_.load(std::memory_order_relaxed)) {
    return;
  }
  // Without video nothing else tells the Decoder where playback is (relative seeks).
  decoder_->SetPlayPosition(pts);
  if (now - state->last_progress_time >= progress_interval_.load(std::memory_order_relaxed)) {
    QueueProgress(pts, state->first_pts, false);
    state->last_progress_time = now;
  }
}
