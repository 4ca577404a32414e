// Helpers of the wave output tests: choosing the back-end, reading WAV files, waiting on
// conditions and counting the process's threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wave_test {

// Sets ORVEL_WAVE_DEVICE for the scope.
class ScopedWaveDevice {
 public:
  explicit ScopedWaveDevice(const std::string& value) {
    const char* old = getenv("ORVEL_WAVE_DEVICE");
    if (old) old_ = old;
    setenv("ORVEL_WAVE_DEVICE", value.c_str(), 1);
  }
  ~ScopedWaveDevice() {
    if (old_) {
      setenv("ORVEL_WAVE_DEVICE", old_->c_str(), 1);
    } else {
      unsetenv("ORVEL_WAVE_DEVICE");
    }
  }

 private:
  std::optional<std::string> old_;
};

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct WavFile {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Checks that the file is a complete canonical PCM WAV file and returns its format and samples.
inline WavFile ReadWav(const std::string& path) {
  WavFile wav;
  std::vector<uint8_t> f = ReadFile(path);
  EXPECT_GE(f.size(), 44u);
  if (f.size() < 44) return wav;
  EXPECT_EQ(0, std::memcmp(f.data(), "RIFF", 4));
  EXPECT_EQ(f.size() - 8, Le32(&f[4])) << "RIFF size";
  EXPECT_EQ(0, std::memcmp(&f[8], "WAVEfmt ", 8));
  EXPECT_EQ(16u, Le32(&f[16]));
  EXPECT_EQ(1, Le16(&f[20])) << "PCM";
  wav.channels = Le16(&f[22]);
  wav.rate = Le32(&f[24]);
  wav.bits = Le16(&f[34]);
  uint16_t align = Le16(&f[32]);
  EXPECT_EQ(wav.channels * wav.bits / 8, align);
  EXPECT_EQ(wav.rate * align, Le32(&f[28])) << "byte rate";
  EXPECT_EQ(0, std::memcmp(&f[36], "data", 4));
  uint32_t size = Le32(&f[40]);
  EXPECT_EQ(f.size() - 44, size + size % 2) << "data size, with its pad byte";
  size = std::min<uint32_t>(size, static_cast<uint32_t>(f.size() - 44));
  wav.data.assign(f.begin() + 44, f.begin() + 44 + size);
  return wav;
}

// Waits for `done` with a generous deadline; the machine may be busy.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Deterministic bytes, different in every position of a block, so that lost, doubled or
// reordered blocks show.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (auto& b : bytes) {
    state = state * 1664525 + 1013904223;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

}  // namespace wave_test
