// WaveOutput: the sizes an open chooses, its failures and texts, the ring on the null and wav
// back-ends (what is written is what plays, the writer is paced, close cuts and leaves nothing).
#include "audio/wave_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/result.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "wave_test_support.h"

namespace {

using orvel_test::TempFolder;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using wave_test::Pattern;
using wave_test::ReadWav;
using wave_test::ScopedWaveDevice;
using wave_test::WaitUntil;

struct SizeCase {
  const char* what;
  int rate, channels, bits, buffer_ms, block_ms;
  int blocksize, blockcount;
  int64_t latency;
};

TEST(WaveOutputOpen, ChoosesBlockSizeAndCount) {
  ScopedWaveDevice device("null");
  const SizeCase cases[] = {
      {"the system's open", 44100, 2, 16, 100, 20, 3528, 5, 120},
      {"30 ms in 20 ms blocks", 44100, 2, 16, 30, 20, 3528, 2, 60},
      {"5 s is capped at 50 blocks", 44100, 2, 16, 5000, 20, 3528, 50, 1020},
      {"8 kHz mono 8-bit 5 ms raised to 80 bytes", 8000, 1, 8, 100, 5, 80, 20, 210},
      {"rounded to whole frames", 11025, 2, 16, 100, 7, 308, 15, 111},
      {"no buffer gives 2 blocks", 44100, 2, 16, 0, 20, 3528, 2, 60},
      {"negative buffer gives 2 blocks", 44100, 2, 16, INT_MIN, 20, 3528, 2, 60},
      {"the largest block, latency beyond 32 bits", 192000, 2, 16, 100000, 2000, 786432, 50, 52224},
      {"largest times", 48000, 2, 16, INT_MAX, INT_MAX, 786432, 2, 12288},
      {"stereo 8-bit", 22050, 2, 8, 100, 20, 882, 5, 120},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    WaveOutput* out = WaveOutputOpen(-1, c.rate, c.channels, c.bits, c.buffer_ms, c.block_ms);
    ASSERT_NE(nullptr, out) << WaveOutputLastError;
    EXPECT_EQ(c.blocksize, out->blocksize);
    EXPECT_EQ(c.blockcount, out->blockcount);
    EXPECT_EQ(c.latency, out->latency);
    EXPECT_EQ(c.blockcount, out->freeblocks.load());
    EXPECT_EQ(0, out->blocksize % (c.channels * c.bits / 8));
    EXPECT_EQ("open: blocksize=" + std::to_string(c.blocksize) +
                  " blockcount=" + std::to_string(c.blockcount),
              std::string(WaveOutputLastError));
    EXPECT_EQ(0, out->balance);
    EXPECT_EQ(0, WaveOutputClose(out));
  }
}

TEST(WaveOutputOpen, DeviceNumbers) {
  ScopedWaveDevice device("null");
  for (int id : {-1, -2, INT_MIN, 0}) {
    SCOPED_TRACE(id);
    WaveOutput* out = WaveOutputOpen(id, 44100, 2, 16, 100, 20);
    ASSERT_NE(nullptr, out) << WaveOutputLastError;
    EXPECT_EQ(id, out->device);
    EXPECT_EQ(0u, out->deviceid);
    WaveOutputClose(out);
  }
  for (int id : {1, 2, INT_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(nullptr, WaveOutputOpen(id, 44100, 2, 16, 100, 20));
    EXPECT_EQ("Playback cannot proceed because there is an invalid device id " + std::to_string(id),
              std::string(WaveOutputLastError));
  }
}

TEST(WaveOutputOpen, FailsWithItsText) {
  TempFolder dir;
  struct Case {
    const char* what;
    std::string backend;
    int rate, channels, bits, block_ms;
    std::string text_start;
  };
  const Case cases[] = {
      {"no device", "no-such-backend", 44100, 2, 16, 20,
       "Playback cannot proceed because there are no valid wave devices"},
      {"block length 0", "null", 44100, 2, 16, 0, "Playback cannot proceed because the block"},
      {"negative block length", "null", 44100, 2, 16, -20,
       "Playback cannot proceed because the block"},
      {"12-bit samples", "null", 44100, 2, 12, 20,
       "The \"null\" device returned a Bad Format error (32) during\nthe waveOutOpen call."},
      {"no channels", "null", 44100, 0, 16, 20, "The \"null\" device returned a Bad Format"},
      {"channels beyond 16 bits", "null", 44100, 65537, 16, 20,
       "The \"null\" device returned a Bad Format"},
      {"rate 0", "null", 0, 2, 16, 20, "The \"null\" device returned a Bad Format"},
      {"negative rate", "wav:" + dir.path() + "/a.wav", -44100, 2, 16, 20,
       "The \"wav\" device returned a Bad Format"},
      {"wav file cannot be made", "wav:" + dir.path() + "/missing/a.wav", 44100, 2, 16, 20,
       "An MMSYSTEM error occurred while opening the wave device.\n\nOutput device: wav\nError "
       "code: 1\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedWaveDevice device(c.backend);
    EXPECT_EQ(nullptr, WaveOutputOpen(-1, c.rate, c.channels, c.bits, 100, c.block_ms));
    EXPECT_EQ(c.text_start, std::string(WaveOutputLastError).substr(0, c.text_start.size()));
  }
}

TEST(WaveOutputOpen, BadFormatTextIsCutAt511Characters) {
  ScopedWaveDevice device("null");
  EXPECT_EQ(nullptr, WaveOutputOpen(-1, 44100, 2, 12, 100, 20));
  std::string text = WaveOutputLastError;
  EXPECT_EQ(511u, text.size());
  EXPECT_NE(std::string::npos, text.find("Sample Rate:\t44100 Hz\nSample Size:\t12 bits (signed)"));
}

TEST(WaveOutputOpen, LastErrorIsPerThread) {
  ScopedWaveDevice device("null");
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  ASSERT_NE(nullptr, out);
  std::thread other([] { EXPECT_EQ(nullptr, WaveOutputOpen(5, 44100, 2, 16, 100, 20)); });
  other.join();
  EXPECT_EQ("open: blocksize=3528 blockcount=5", std::string(WaveOutputLastError));
  WaveOutputClose(out);
}

TEST(WaveOutputSetBalance, StoresOnlyValuesInRange) {
  ScopedWaveDevice device("null");
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  ASSERT_NE(nullptr, out);
  const int cases[][2] = {{128, 128}, {-128, -128}, {5, 5},      {129, 0},
                          {-129, 0},  {INT_MAX, 0}, {INT_MIN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(out, WaveOutputSetBalance(out, c[0]));
    EXPECT_EQ(c[1], out->balance);
  }
  EXPECT_EQ(nullptr, WaveOutputSetBalance(nullptr, 3));
  WaveOutputClose(out);
}

TEST(WaveOutputClose, NullDoesNothing) { EXPECT_EQ(0, WaveOutputClose(nullptr)); }

TEST(WaveOutputWrite, FillsTheCurrentBlockAndQueuesOnlyFullBlocks) {
  ScopedWaveDevice device("null");
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  ASSERT_NE(nullptr, out);
  std::vector<uint8_t> bytes = Pattern(3 * 3528);
  const uint8_t* p = bytes.data();

  EXPECT_EQ(0, WaveOutputWrite(out, p, 1000));  // shorter than the block: nothing queued
  EXPECT_EQ(0, out->curblock);
  EXPECT_EQ(1000u, out->headers[0].user);
  EXPECT_EQ(5, out->freeblocks.load());

  EXPECT_EQ(0, WaveOutputWrite(out, p + 1000, 2528));  // ends exactly at the block's end
  EXPECT_EQ(1, out->curblock);
  EXPECT_EQ(0u, out->headers[0].user);
  EXPECT_EQ(0u, out->headers[1].user);

  EXPECT_EQ(0, WaveOutputWrite(out, p + 3528, 0));
  EXPECT_EQ(0, WaveOutputWrite(out, p + 3528, -5));
  EXPECT_EQ(1, out->curblock);

  EXPECT_EQ(0, WaveOutputWrite(out, p + 3528, 3528 + 17));  // one block and 17 bytes more
  EXPECT_EQ(2, out->curblock);
  EXPECT_EQ(17u, out->headers[2].user);

  EXPECT_TRUE(WaitUntil([&] { return out->playedbytes.load() == 2u * 3528; }));
  EXPECT_TRUE(WaitUntil([&] { return out->freeblocks.load() == 5; }));
  WaveOutputClose(out);
}

TEST(WaveOutputWrite, WhatIsWrittenPlaysByteForByteAndPacesTheWriter) {
  struct Case {
    int rate, channels, bits;
    size_t chunk;  // the writer's buffer size
  };
  const Case cases[] = {
      {44100, 2, 16, 4096}, {44100, 2, 16, 1}, {8000, 1, 8, 333}, {22050, 1, 16, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + "ch " +
                 std::to_string(c.bits) + "bit chunk " + std::to_string(c.chunk));
    TempFolder dir;
    std::string path = dir.path() + "/out.wav";
    ScopedWaveDevice device("wav:" + path);
    WaveOutput* out = WaveOutputOpen(-1, c.rate, c.channels, c.bits, 100, 20);
    ASSERT_NE(nullptr, out) << WaveOutputLastError;
    const size_t bytes_per_sec = static_cast<size_t>(c.rate) * c.channels * c.bits / 8;
    // A second of audio and part of one more block, which is never played.
    const size_t whole = bytes_per_sec / out->blocksize * out->blocksize;
    std::vector<uint8_t> bytes = Pattern(whole + out->blocksize / 2, c.rate);

    auto start = steady_clock::now();
    for (size_t at = 0; at < bytes.size(); at += c.chunk) {
      int n = static_cast<int>(std::min(c.chunk, bytes.size() - at));
      ASSERT_EQ(0, WaveOutputWrite(out, bytes.data() + at, n));
    }
    auto written = steady_clock::now() - start;
    // All bytes are in the ring: at most the ring's blocks are still unplayed.
    EXPECT_GE(out->playedbytes.load(), whole - out->blockcount * out->blocksize);
    // The ring holds 100 ms, so a second of audio cannot be taken in much less than 0.9 s.
    EXPECT_GE(written, milliseconds(700));
    EXPECT_LT(written, std::chrono::seconds(30));

    ASSERT_TRUE(WaitUntil([&] { return out->playedbytes.load() == whole; }));
    WaveOutputClose(out);
    wave_test::WavFile wav = ReadWav(path);
    EXPECT_EQ(c.rate, static_cast<int>(wav.rate));
    EXPECT_EQ(c.channels, wav.channels);
    EXPECT_EQ(c.bits, wav.bits);
    ASSERT_EQ(whole, wav.data.size());
    EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), bytes.begin()));
  }
}

TEST(WaveOutputClose, CutsQueuedBlocksAndReturnsThemAll) {
  TempFolder dir;
  std::string path = dir.path() + "/cut.wav";
  ScopedWaveDevice device("wav:" + path);
  // A ring of five seconds, filled at once: closing cuts nearly all of it, however late the
  // close comes on a busy machine.
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 5000, 100);
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(50, out->blockcount);
  ASSERT_EQ(17640, out->blocksize);
  std::vector<uint8_t> bytes = Pattern(50 * 17640 + 100);
  ASSERT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(0, WaveOutputClose(out));
  wave_test::WavFile wav = ReadWav(path);
  EXPECT_LT(wav.data.size(), 50u * 17640);
  EXPECT_EQ(0u, wav.data.size() % 4) << "whole frames";
  EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), bytes.begin()));
}

TEST(WaveOutputClose, AfterABlockedWriteLeavesNothingRunning) {
  ScopedWaveDevice device("null");
  const size_t threads_before = orvel_test::ThreadCount();
  std::vector<uint8_t> bytes = Pattern(44100 * 4 / 2);  // half a second: blocks most of it
  std::thread writer([&] {
    WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(0, WaveOutputClose(out));
  });
  writer.join();
  EXPECT_EQ(threads_before, orvel_test::ThreadCount());
}

// The end of the audio: a flush queues the partly filled block, and the output counts as played
// out only once every block is back and nothing waits to be queued.
TEST(WaveOutputFlush, ThePartlyFilledBlockPlaysToo) {
  TempFolder dir;
  std::string path = dir.path() + "/tail.wav";
  ScopedWaveDevice device("wav:" + path);
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  ASSERT_NE(nullptr, out);
  EXPECT_TRUE(WaveOutputPlayedOut(out));
  // Two blocks and a half.
  std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(out->blocksize) * 5 / 2);
  ASSERT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_FALSE(WaveOutputPlayedOut(out));
  WaveOutputFlush(out);
  WaveOutputFlush(out);  // nothing more to queue
  ASSERT_TRUE(WaitUntil([&] { return WaveOutputPlayedOut(out); }));
  EXPECT_EQ(bytes.size(), out->playedbytes.load());
  WaveOutputClose(out);
  wave_test::WavFile wav = ReadWav(path);
  ASSERT_EQ(bytes.size(), wav.data.size());
  EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), bytes.begin()));
}

// A writer that waits for the output to play out is woken by the device: whenever the output is
// not played out yet, a set of the event is still to come (on the null and the wav device alike).
TEST(WaveOutputSetPlayedOutEvent, TheDeviceSetsItOnceTheLastBlockIsBack) {
  TempFolder dir;
  for (const std::string& name : {std::string("null"), "wav:" + dir.path() + "/out.wav"}) {
    SCOPED_TRACE(name);
    ScopedWaveDevice device(name);
    WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
    ASSERT_NE(nullptr, out);
    platform::Event played_out;
    WaveOutputSetPlayedOutEvent(out, &played_out);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // Three blocks and a half: the writer waits for room once.
      std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(out->blocksize) * 7 / 2);
      ASSERT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size())));
      WaveOutputFlush(out);
      while (!WaveOutputPlayedOut(out)) {
        ASSERT_EQ(platform::WAIT_OBJECT_0, played_out.Wait(20000));
      }
    }
    EXPECT_EQ(0, WaveOutputClose(out));
  }
}

// A stop must not wait for the device to play out a long write: interrupted, the write returns
// with most of its audio unplayed, and later writes return at once.
TEST(WaveOutputInterrupt, EndsAWriteThatWaitsForRoom) {
  ScopedWaveDevice device("null");
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  ASSERT_NE(nullptr, out);
  std::vector<uint8_t> bytes = Pattern(44100 * 4 * 30);  // 30 s
  std::thread writer(
      [&] { EXPECT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size()))); });
  ASSERT_TRUE(WaitUntil([&] { return out->playedbytes.load() > 0; }));
  WaveOutputInterrupt(out);
  writer.join();
  EXPECT_LT(out->playedbytes.load(), bytes.size() / 2);
  EXPECT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(0, WaveOutputClose(out));
}

TEST(WaveOutputWrite, BlocksTheDeviceRefusesStayFree) {
  ScopedWaveDevice device("null");
  WaveOutput* out = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  ASSERT_NE(nullptr, out);
  // A device gone from under the output refuses every block; a refused block never comes back.
  ASSERT_EQ(platform::MMSYSERR_NOERROR, out->handle.Close());
  std::vector<uint8_t> bytes = Pattern(20 * 3528);
  EXPECT_EQ(0, WaveOutputWrite(out, bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(5, out->freeblocks.load());
  EXPECT_EQ(0, out->curblock);
  EXPECT_EQ(0u, out->headers[0].user);
  EXPECT_EQ(0, WaveOutputClose(out));
}

}  // namespace
