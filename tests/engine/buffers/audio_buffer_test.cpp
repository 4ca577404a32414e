// AudioBuffer and SubtitleBufer: fills, grow-only memory, volume and rate changes, serials.
#include "engine/buffers/audio_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/buffers/buffer_serial.h"
#include "engine/buffers/subtitle_bufer.h"
#include "engine/buffers/subtitle_frame.h"

namespace {

// Packs interleaved 16-bit samples into bytes in host order. Left and right together make one
// 4-byte frame, so the list should hold an even number of samples.
std::vector<uint8_t> Stereo(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), std::data(samples), bytes.size());
  return bytes;
}

// The frame count is scaled by to / from and rounded down: 1024 * 44100 / 48000 = 940.8 gives 940
// frames, or 3760 bytes. Only size, rate and pts are checked, so the block's content is arbitrary.
TEST(AudioBufferTest, ResampleChangesSizeAndRateKeepsPts) {
  const struct {
    uint32_t frames, from, to, out_frames;
  } cases[] = {{1024, 44100, 88200, 2048}, {1024, 48000, 44100, 940}, {1000, 44100, 22050, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::vector<uint8_t> block(c.frames * 4, 7);
    AudioBuffer buffer;
    buffer.Fill(block.data(), static_cast<uint32_t>(block.size()), 321, c.from);
    buffer.Resample(c.to);
    EXPECT_EQ(buffer.GetSize(), c.out_frames * 4);
    EXPECT_EQ(buffer.rate(), c.to);
    EXPECT_EQ(buffer.GetPts(), 321);
  }
}

TEST(AudioBufferTest, ResampleThatCannotConvertKeepsTheBlock) {
  std::vector<uint8_t> one = Stereo({100, -100});
  AudioBuffer buffer;
  buffer.Fill(one.data(), 4, 0, 44100);
  // 1 * 22050 / 44100 is half a frame, which rounds down to 0. The old rate has to stay along with
  // the old data, or the block would play at the wrong speed.
  buffer.Resample(22050);  // 0 frames out: refused
  EXPECT_EQ(buffer.GetSize(), 4u);
  EXPECT_EQ(buffer.rate(), 44100u);
  buffer.Resample(44100);  // same rate: untouched
  EXPECT_EQ(buffer.GetSize(), 4u);

  AudioBuffer no_rate;
  no_rate.Fill(one.data(), 4, 0, 0);
  no_rate.Resample(48000);  // no source rate to divide by
  EXPECT_EQ(no_rate.GetSize(), 4u);
  EXPECT_EQ(no_rate.rate(), 0u);
}

TEST(AudioBufferTest, VolumeScalesSamples) {
  std::vector<uint8_t> block = Stereo({1000, -1000, 20000, 1});
  AudioBuffer buffer;
  buffer.Fill(block.data(), 8, 0, 44100);
  // Volume is a percentage: 100 must leave every byte as it was.
  buffer.ApplyVolume(100);
  EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + 8), block);
  // 200 doubles each sample. 20000 would become 40000, beyond int16_t, so it is clamped to 32767
  // instead of wrapping to a negative value.
  buffer.ApplyVolume(200);
  int16_t out[4];
  std::memcpy(out, buffer.GetData(), 8);
  EXPECT_EQ(out[0], 2000);
  EXPECT_EQ(out[1], -2000);
  EXPECT_EQ(out[2], 32767);

  // A buffer that was never filled has no samples to scale, and the call must cope with that.
  AudioBuffer empty;
  empty.ApplyVolume(50);
  EXPECT_EQ(empty.GetSize(), 0u);
}

TEST(AudioBufferTest, MemoryOnlyGrows) {
  std::vector<uint8_t> big(8192, 1), small(16, 2);
  AudioBuffer buffer;
  buffer.Fill(big.data(), 8192, 0, 44100);
  // The same address after the smaller fill shows that the block was reused, while GetSize follows
  // the latest fill, not the capacity.
  uint8_t* memory = buffer.GetData();
  buffer.Fill(small.data(), 16, 0, 44100);
  EXPECT_EQ(buffer.GetData(), memory);
  EXPECT_EQ(buffer.GetSize(), 16u);
  EXPECT_EQ(buffer.GetData()[0], 2);
}

// Both classes draw from one counter. Expectations are relative to first because other tests in
// the process also take serials, and the order of the two declarations decides which buffer gets
// which.
TEST(BufferSerialTest, SerialsIncreaseAcrossClasses) {
  const uint32_t first = NextBufferSerial();
  AudioBuffer audio;
  SubtitleBufer subtitle;
  EXPECT_EQ(audio.GetSerial(), first + 1);
  EXPECT_EQ(subtitle.GetSerial(), first + 2);
}

TEST(SubtitleBuferTest, FillStoresRecordPtsAndDuration) {
  SubtitleFrame frame;
  frame.got_subtitle = 1;
  // FFmpeg keeps this pts in microseconds, while the buffer is given milliseconds: 12500000 / 1000
  // = 12500.
  frame.subtitle.pts = 12500000;
  SubtitleBufer buffer;
  // The record is handed over as raw bytes, so the stored size is that of the struct itself.
  buffer.Fill(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), 12500, 2000);
  EXPECT_EQ(buffer.GetSize(), sizeof(frame));
  EXPECT_EQ(buffer.GetPts(), 12500);
  EXPECT_EQ(buffer.duration(), 2000u);
  buffer.ReleaseContents();  // nothing allocated inside: freeing it is a no-op
  EXPECT_EQ(buffer.GetSize(), 0u);
}

}  // namespace
