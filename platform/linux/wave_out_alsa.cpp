// The ALSA back-end: ALSA's "default" PCM, written without blocking; a frame counts as played once
// snd_pcm_delay says it has left the device, so blocks come back when heard, not when buffered.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/wave_out_backend.h"

namespace platform::wave_out_backend {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr const char* kPcmName = "default";
// A device that stops taking frames for this long while it holds some is taken as stuck: what it
// holds is dropped and counted as played, so nothing waits for it for ever.
constexpr auto kStuckAfter = std::chrono::seconds(2);
constexpr auto kShortestWait = std::chrono::milliseconds(1);
constexpr auto kLongestWait = std::chrono::milliseconds(10);

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints every failed lookup to stderr; on a machine without a sound card each device
// count would print a screenful.
void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaError); });
}

uint32_t OpenError(int err) {
  switch (err) {
    case -ENOENT:
    case -ENODEV:
      return MMSYSERR_BADDEVICEID;
    case -EBUSY:
      return MMSYSERR_ALLOCATED;
    default:
      return MMSYSERR_ERROR;
  }
}

snd_pcm_format_t AlsaFormat(uint16_t bits) {
  switch (bits) {
    case 8:
      return SND_PCM_FORMAT_U8;
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      return SND_PCM_FORMAT_S24_3LE;
    case 32:
      return SND_PCM_FORMAT_S32_LE;
    default:
      return SND_PCM_FORMAT_UNKNOWN;
  }
}

class AlsaSink final : public WaveSink {
 public:
  ~AlsaSink() override { Close(); }

  uint32_t Open(const WaveFormat& format) override {
    if (!IsPlayablePcm(format)) return WAVERR_BADFORMAT;
    QuietAlsa();
    int err = snd_pcm_open(&pcm_, kPcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
      pcm_ = nullptr;
      return OpenError(err);
    }
    uint32_t result = Configure(format);
    if (result == MMSYSERR_NOERROR) {
      lost_clock_ = MakeClockSink("");
      result = lost_clock_->Open(format);
    }
    if (result != MMSYSERR_NOERROR) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return result;
    }
    rate_ = format.samples_per_sec;
    return MMSYSERR_NOERROR;
  }

  uint32_t Feed(const uint8_t* data, uint32_t frames) override {
    if (lost_) return FeedLost(data, frames);
    if (played_ == written_) last_progress_ = Clock::now();
    for (int attempt = 0; attempt < 2; ++attempt) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
      if (n >= 0) {
        written_ += static_cast<uint64_t>(n);
        return static_cast<uint32_t>(n);
      }
      if (n == -EAGAIN) return 0;
      if (!Recover(static_cast<int>(n))) {
        GoLost();
        return FeedLost(data, frames);
      }
    }
    return 0;
  }

  uint64_t Played() override {
    if (lost_) return lost_offset_ + lost_clock_->Played();
    snd_pcm_sframes_t delay = 0;
    int err = snd_pcm_delay(pcm_, &delay);
    if (err < 0) {
      if (!Recover(err)) GoLost();
      return played_;
    }
    if (written_ > played_ && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    uint64_t queued = static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
    uint64_t played = written_ - std::min(queued, written_);
    Clock::time_point now = Clock::now();
    if (played > played_) {
      played_ = played;
      last_progress_ = now;
    } else if (written_ > played_ && now - last_progress_ > kStuckAfter) {
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
      played_ = written_;
    }
    return played_;
  }

  nanoseconds WaitHint(uint64_t frame) override {
    if (lost_)
      return frame <= lost_offset_ ? nanoseconds(0) : lost_clock_->WaitHint(frame - lost_offset_);
    uint64_t remaining = frame > played_ ? frame - played_ : 0;
    nanoseconds wait(static_cast<int64_t>(remaining * 1000000000ull / rate_));
    return std::clamp<nanoseconds>(wait, kShortestWait, kLongestWait);
  }

  void Drop() override {
    if (pcm_ != nullptr) {
      snd_pcm_drop(pcm_);
      // A device that comes back after a loss is used again.
      if (snd_pcm_prepare(pcm_) == 0) lost_ = false;
    }
    if (lost_clock_) lost_clock_->Drop();
    written_ = 0;
    played_ = 0;
    lost_offset_ = 0;
  }

  void Close() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (lost_clock_) lost_clock_->Close();
  }

 private:
  uint32_t Configure(const WaveFormat& format) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm_, hw) < 0) return MMSYSERR_ERROR;
    if (snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
      return MMSYSERR_ERROR;
    }
    if (snd_pcm_hw_params_set_format(pcm_, hw, AlsaFormat(format.bits_per_sample)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw, format.channels) < 0) {
      return WAVERR_BADFORMAT;
    }
    snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
    if (snd_pcm_hw_params_set_rate(pcm_, hw, format.samples_per_sec, 0) < 0) {
      return WAVERR_BADFORMAT;
    }
    // Room for the whole ring of the wave output; blocks are counted as played from the delay, so
    // a larger buffer adds no lead.
    unsigned buffer_us = 200000;
    unsigned period_us = 10000;
    snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, nullptr);
    if (snd_pcm_hw_params(pcm_, hw) < 0) return WAVERR_BADFORMAT;
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm_, sw) < 0) return MMSYSERR_ERROR;
    // Start with the first frames: a block is whole when it arrives.
    snd_pcm_sw_params_set_start_threshold(pcm_, sw, 1);
    if (period > 0) snd_pcm_sw_params_set_avail_min(pcm_, sw, period);
    if (snd_pcm_sw_params(pcm_, sw) < 0) return MMSYSERR_ERROR;
    if (snd_pcm_prepare(pcm_) < 0) return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
  }

  // Underrun and suspend are no errors: restart and go on. Frames the device held then are gone
  // and count as played. False when the device cannot be used again.
  bool Recover(int err) {
    played_ = written_;
    if (err == -ESTRPIPE) {
      for (int i = 0; i < 100; ++i) {
        int r = snd_pcm_resume(pcm_);
        if (r == 0) return true;
        if (r != -EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return snd_pcm_prepare(pcm_) == 0;
  }

  // The device has gone (unplugged, server gone): go on by the clock without sound, so that blocks
  // still come back in time and the writer stays paced.
  void GoLost() {
    lost_ = true;
    played_ = written_;
    lost_offset_ = written_;
  }

  uint32_t FeedLost(const uint8_t* data, uint32_t frames) {
    uint32_t taken = lost_clock_->Feed(data, frames);
    written_ += taken;
    return taken;
  }

  snd_pcm_t* pcm_ = nullptr;
  uint32_t rate_ = 1;
  uint64_t written_ = 0;
  uint64_t played_ = 0;
  Clock::time_point last_progress_;
  bool lost_ = false;
  uint64_t lost_offset_ = 0;
  std::unique_ptr<WaveSink> lost_clock_;
};

}  // namespace

uint32_t AlsaDeviceCount() {
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, kPcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return 0;
  snd_pcm_close(pcm);
  return 1;
}

std::string AlsaDeviceName() {
  QuietAlsa();
  std::string name = kPcmName;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, kPcmName, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return name;
  snd_pcm_info_t* info;
  snd_pcm_info_alloca(&info);
  if (snd_pcm_info(pcm, info) == 0) {
    int card = snd_pcm_info_get_card(info);
    char* card_name = nullptr;
    if (card >= 0 && snd_card_get_name(card, &card_name) == 0 && card_name != nullptr) {
      name = card_name;
    }
    free(card_name);
  }
  snd_pcm_close(pcm);
  return name;
}

std::unique_ptr<WaveSink> MakeAlsaSink() { return std::make_unique<AlsaSink>(); }

}  // namespace platform::wave_out_backend
