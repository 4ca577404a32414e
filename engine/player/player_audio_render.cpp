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
#include "platform/time.h"

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kDeviceChannels = 2;
constexpr int kDeviceBits = 16;
constexpr int kDeviceBufferMs = 100;
constexpr int kDeviceBlockMs = 20;
constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kPausedSleepMs = 500;
// The longest a pass without a block waits for its event before it looks again.
constexpr uint32_t kIdleWaitMs = 5;

}  // namespace

void Player::DoAudioRenderThread() {
  WaveOutput* output = WaveOutputOpen(-1, kDeviceRate, kDeviceChannels, kDeviceBits,
                                      kDeviceBufferMs, kDeviceBlockMs);
  {
    std::lock_guard<std::mutex> lock(wave_lock_);
    wave_output_ = output;
    // A stop that came before the output was shown to it has nothing to interrupt.
    if (!running_.load(std::memory_order_relaxed)) WaveOutputInterrupt(output);
  }
  // Without a device nothing paces the thread: the clock stands in for it, or the audio clock
  // would race ahead and drag the video with it.
  PlayerAudioPacer clock_pacer(int64_t{kDeviceBufferMs} * 1000);
  PlayerAudioRate rate_carry;
  bool paused = false;
  int32_t speed = 100;
  uint32_t volume = 100;
  bool first_block = true;
  int64_t first_pts = 0;
  uint32_t last_progress_time = platform::TimeGetTime();

  while (running_.load(std::memory_order_relaxed)) {
    if (PlayerCommand* command = audio_commands_.Pop()) {
      if (command->cmd == PLAYERCMD_PAUSE) paused = true;
      if (command->cmd == PLAYERCMD_RESUME) paused = false;
      if (command->cmd == PLAYERCMD_SETVOLUME) volume = command->value;
      if (command->cmd == PLAYERCMD_SETSPEED) speed = static_cast<int32_t>(command->value);
      delete command;
    }
    if (paused) {
      // The device plays out what it holds and falls silent.
      clock_pacer.Reset();
      SleepWhileRunning(&audio_render_wake_, kPausedSleepMs);
      continue;
    }

    IDecoderAudioBuffer* block = nullptr;
    decoder_->GetAudioBuffer(&block);
    if (block == nullptr) {
      // Nothing to write: what is written must still reach the speaker, the partly filled block
      // too. Only once the device has played it all does this count as idle, so that the end of
      // play and a replay do not cut the tail.
      WaveOutputFlush(output);
      const bool played_out = output != nullptr
                                  ? WaveOutputPlayedOut(output)
                                  : clock_pacer.PlayedOut(platform::MonotonicMicros());
      audio_idle_.store(played_out, std::memory_order_relaxed);
      if (played_out) audio_idle_polls_.fetch_add(1, std::memory_order_release);
      // A block, a command or the stop sets the event.
      audio_render_wake_.Wait(kIdleWaitMs);
      continue;
    }

    audio_idle_.store(false, std::memory_order_relaxed);
    const int64_t pts = block->GetPts();
    const int64_t scaled_time = ScaleBySpeed(pts, speed);
    const auto output_rate = static_cast<uint32_t>(ScaleBySpeed(kDeviceRate, speed));
    // The device always plays at 44100 Hz, so a block resampled to 44100 x 100 / speed plays in
    // 100 / speed of its time: tempo and pitch change together.
    const uint32_t in_frames = block->GetSize() / kBytesPerFrame;
    block->Resample(
        rate_carry.ForBlock(in_frames, static_cast<AudioBuffer*>(block)->rate(), output_rate));
    block->ApplyVolume(volume);
    if (output != nullptr) {
      WaveOutputWrite(output, block->GetData(), static_cast<int>(block->GetSize()));
    } else {
      const int64_t duration_us =
          int64_t{block->GetSize() / kBytesPerFrame} * 1000000 / kDeviceRate;
      const int64_t wait_us = clock_pacer.Write(duration_us, platform::MonotonicMicros());
      if (wait_us > 0) {
        SleepWhileRunning(&audio_render_wake_, static_cast<uint32_t>((wait_us + 999) / 1000));
      }
    }
    if (!running_.load(std::memory_order_relaxed)) {
      decoder_->ReleaseAudioBuffer(block);
      break;
    }

    audio_clock_.store(scaled_time, std::memory_order_relaxed);
    const uint32_t now = platform::TimeGetTime();
    if (first_block) {
      first_pts = pts;
      first_block = false;
    }
    if (has_audio_.load(std::memory_order_relaxed) && !has_video_.load(std::memory_order_relaxed)) {
      // Without video nothing else tells the Decoder where playback is (relative seeks).
      decoder_->SetPlayPosition(pts);
      if (now - last_progress_time >= progress_interval_.load(std::memory_order_relaxed)) {
        QueueProgress(pts, first_pts, false);
        last_progress_time = now;
      }
    }
    decoder_->ReleaseAudioBuffer(block);
  }
  {
    std::lock_guard<std::mutex> lock(wave_lock_);
    wave_output_ = nullptr;
  }
  WaveOutputClose(output);
}
