// The null and wav back-ends: frames play by CLOCK_MONOTONIC against an absolute schedule, and the
// wav back-end writes each frame to its file as it plays.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>

#include "platform/linux/wave_out_backend.h"

namespace platform::wave_out_backend {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using std::chrono::nanoseconds;

// No thread or timer runs here: the position is worked out at each call as start_frame_ plus the
// frames that fit into the time since start_, held to what was fed. Feed takes everything offered
// and, when a file is open, notes where the data lies; Played and Drop write out what has come
// due. Open writes a header for no data, and Close writes it again with the total, which runs on
// across Drops.
constexpr uint32_t kWavHeaderBytes = 44;
// The RIFF sizes are 32 bits: data beyond them is not written.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - kWavHeaderBytes - 1;

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A write may take less than asked, so it goes on from where the last one ended. On false, part of
// the data may already be in the file.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

class ClockSink final : public WaveSink {
 public:
  explicit ClockSink(std::string wav_path) : wav_path_(std::move(wav_path)) {}
  ~ClockSink() override { Close(); }

  uint32_t Open(const WaveFormat& format) override {
    if (!IsPlayablePcm(format)) return WAVERR_BADFORMAT;
    format_ = format;
    rate_ = format.samples_per_sec;
    frame_bytes_ = format.block_align;
    if (wav_path_.empty()) return MMSYSERR_NOERROR;
    fd_ = ::open(wav_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return MMSYSERR_ERROR;
    uint8_t header[kWavHeaderBytes];
    MakeHeader(0, header);
    if (!WriteAll(fd_, header, sizeof(header))) {
      ::close(fd_);
      fd_ = -1;
      return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

  uint32_t Feed(const uint8_t* data, uint32_t frames) override {
    Clock::time_point now = Clock::now();
    // After an underrun the device starts again from now, as a real one would.
    if (PlayedAt(now) >= fed_) {
      // The first Feed after Open or Drop also comes here, as both counts are then 0.
      start_ = now;
      start_frame_ = fed_;
    }
    fed_ += frames;
    if (fd_ >= 0 && frames > 0) unwritten_.push_back({data, frames});
    return frames;
  }

  uint64_t Played() override {
    uint64_t played = PlayedAt(Clock::now());
    // Must come before the count is returned: the device thread hands blocks back on it, and their
    // owner may then refill the memory that the spans point to.
    WriteUpTo(played);
    return played;
  }

  nanoseconds WaitHint(uint64_t frame) override {
    // Such a frame has already played; the test also keeps the unsigned subtraction below from
    // wrapping.
    if (frame <= start_frame_) return nanoseconds(0);
    Clock::time_point due = start_ + FramesToTime(frame - start_frame_);
    return std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(due - Clock::now()));
  }

  void Drop() override {
    // What has already played stays in the file; the rest is cut.
    WriteUpTo(PlayedAt(Clock::now()));
    unwritten_.clear();
    fed_ = 0;
    start_frame_ = 0;
    // data_bytes_ is left alone, because the file carries on after a Drop and Close needs its full
    // size.
    written_frames_ = 0;
  }

  void Close() override {
    if (fd_ < 0) return;
    unwritten_.clear();
    uint8_t pad = 0;
    if (data_bytes_ % 2 != 0) WriteAll(fd_, &pad, 1);  // RIFF chunks are word-aligned
    uint8_t header[kWavHeaderBytes];
    MakeHeader(data_bytes_, header);
    PwriteAll(fd_, header, sizeof(header), 0);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  struct Span {
    const uint8_t* data;
    uint32_t frames;
  };

  nanoseconds FramesToTime(uint64_t frames) const {
    // Rounded up, so that a wait until then never ends a frame short.
    return nanoseconds((frames / rate_) * 1000000000ull +
                       ((frames % rate_) * 1000000000ull + rate_ - 1) / rate_);
  }

  uint64_t PlayedAt(Clock::time_point now) const {
    if (now <= start_) return std::min(fed_, start_frame_);
    uint64_t ns =
        static_cast<uint64_t>(std::chrono::duration_cast<nanoseconds>(now - start_).count());
    // Whole seconds and the rest are converted apart, so the product with the rate stays small
    // however long it plays. This rounds down where FramesToTime rounds up: at 44100 Hz one frame
    // is due after 22676 ns, which gives 1 here, while 22675 ns gives 0.
    uint64_t frames = (ns / 1000000000ull) * rate_ + (ns % 1000000000ull) * rate_ / 1000000000ull;
    // Time can run past the data; the cap at fed_ is what lets Feed recognise an underrun.
    return std::min(fed_, start_frame_ + frames);
  }

  void WriteUpTo(uint64_t played) {
    while (written_frames_ < played && !unwritten_.empty()) {
      Span& span = unwritten_.front();
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(span.frames, played - written_frames_));
      size_t bytes = static_cast<size_t>(n) * frame_bytes_;
      // Data that would pass the limit or cannot be written is left out, yet still counts below,
      // so playback keeps its pace whatever happens to the file.
      if (data_bytes_ + bytes <= kMaxWavData && WriteAll(fd_, span.data, bytes)) {
        data_bytes_ += bytes;
      }
      written_frames_ += n;
      // A span can be written in parts: with 300 of 480 frames due, it moves on by 300 and keeps
      // 180 for a later call.
      span.data += bytes;
      span.frames -= n;
      if (span.frames == 0) unwritten_.pop_front();
    }
  }

  void MakeHeader(uint64_t data_bytes, uint8_t* h) const {
    uint32_t data = static_cast<uint32_t>(data_bytes);
    // For 5 data bytes the RIFF size is 36 + 6 = 42, which includes the pad byte from Close, while
    // the data size stays 5.
    uint32_t padded = data + (data % 2);
    std::copy_n("RIFF", 4, h);
    PutLe32(h + 4, 36 + padded);
    std::copy_n("WAVEfmt ", 8, h + 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, WAVE_FORMAT_PCM);
    PutLe16(h + 22, format_.channels);
    PutLe32(h + 24, format_.samples_per_sec);
    PutLe32(h + 28, format_.samples_per_sec * format_.block_align);
    PutLe16(h + 32, format_.block_align);
    PutLe16(h + 34, format_.bits_per_sample);
    std::copy_n("data", 4, h + 36);
    PutLe32(h + 40, data);
  }

  const std::string wav_path_;
  WaveFormat format_;
  uint32_t rate_ = 1;
  uint32_t frame_bytes_ = 1;
  int fd_ = -1;

  Clock::time_point start_;  // when frame start_frame_ began to play
  uint64_t start_frame_ = 0;
  uint64_t fed_ = 0;
  // Frames fed and not yet in the file; they point into blocks the device still holds.
  std::deque<Span> unwritten_;
  uint64_t written_frames_ = 0;
  uint64_t data_bytes_ = 0;
};

}  // namespace

std::unique_ptr<WaveSink> MakeClockSink(const std::string& wav_path) {
  return std::make_unique<ClockSink>(wav_path);
}

}  // namespace platform::wave_out_backend
