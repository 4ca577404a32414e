// The back-ends behind WaveOut: a sink that the device thread feeds with frames and asks how far
// playback has got, so that each block is handed back when it has played, not when it was taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wave_out.h"

namespace platform::wave_out_backend {

enum class Kind { kNone, kAlsa, kNull, kWav };

struct Choice {
  Kind kind = Kind::kNone;
  std::string wav_path;
};

// Reads ORVEL_WAVE_DEVICE.
Choice ChooseBackend();

// Used by the device thread only. Frame counts run from 0 at Open and again after each Drop.
class WaveSink {
 public:
  virtual ~WaveSink() = default;

  virtual uint32_t Open(const WaveFormat& format) = 0;
  // Takes up to `frames` frames without waiting; returns how many it took (0 while it is full).
  virtual uint32_t Feed(const uint8_t* data, uint32_t frames) = 0;
  // How many of the frames fed have finished playing; never decreases until Drop.
  virtual uint64_t Played() = 0;
  // How long the device thread may sleep before frame `frame` may have played or room may be free.
  virtual std::chrono::nanoseconds WaitHint(uint64_t frame) = 0;
  // Stops at once and discards what has not played.
  virtual void Drop() = 0;
  virtual void Close() = 0;
};

// ALSA's "default" PCM.
uint32_t AlsaDeviceCount();
std::string AlsaDeviceName();
std::unique_ptr<WaveSink> MakeAlsaSink();

// Paced by CLOCK_MONOTONIC against an absolute schedule; with a path, what plays is written to it
// as a WAV file.
std::unique_ptr<WaveSink> MakeClockSink(const std::string& wav_path);

// Formats the null and wav back-ends take: integer PCM of 8, 16, 24 or 32 bits.
bool IsPlayablePcm(const WaveFormat& format);

}  // namespace platform::wave_out_backend
