// WaveOut, the device under the wave output: back-end choice and device count, results, the
// callback thread and its messages, blocks returned when played, Reset and Close, the WAV file,
// and ALSA's back-end in a child process.
#include "platform/wave_out.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/wave_output.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "wave_test_support.h"

namespace {

using namespace platform;
using orvel_test::TempFolder;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using wave_test::Pattern;
using wave_test::ScopedWaveDevice;
using wave_test::WaitUntil;

// Drives WaveOut through its whole life: open, prepare, write, blocks coming back, reset and
// close. ScopedWaveDevice picks the back-end for a test, Pcm builds the format, Blocks supplies
// prepared headers, and Recorder collects the callbacks that the assertions then examine.
// Callbacks arrive on the device's thread while the test runs on its own, so tests wait on the
// recorder's counter before they read its events. The ALSA tests run the same steps in a child
// process, because they depend on environment variables, and get the outcome back as an exit code.
WaveFormat Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WaveFormat f;
  f.format_tag = WAVE_FORMAT_PCM;
  f.channels = channels;
  f.samples_per_sec = rate;
  f.bits_per_sample = bits;
  // Bytes per frame: 2 channels of 16 bits give 4, which at 44100 Hz makes 176400 bytes per
  // second. Impossible formats pass through unchecked, so tests can hand them to Open.
  f.block_align = static_cast<uint16_t>(channels * bits / 8);
  f.avg_bytes_per_sec = rate * f.block_align;
  return f;
}

// Records every callback with its time and thread. Declared before the WaveOut it serves, since
// a device still open calls back from its destructor.
struct Recorder {
  struct Event {
    uint32_t message;
    WaveHeader* header;
    steady_clock::time_point when;
    std::thread::id thread;
    std::string thread_name;
  };

  // The instance value must be the address of a live Recorder, as it is dereferenced without a
  // check. WOM_DONE carries the returned block's header in param1.
  static void Callback(WaveOut*, uint32_t message, uintptr_t instance, uintptr_t param1,
                       uintptr_t) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    // Linux thread names hold at most 16 bytes including the terminator, so this buffer fits any
    // of them.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(self->mutex);
    self->events.push_back({message, reinterpret_cast<WaveHeader*>(param1), steady_clock::now(),
                            std::this_thread::get_id(), name});
    // Counted after the event is stored, so a test that sees done reach n finds at least n
    // WOM_DONE entries in Events().
    if (message == WOM_DONE) self->done++;
  }

  // Returns a copy made under the lock, so a test can walk it while the device thread keeps
  // appending.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

  uintptr_t instance() { return reinterpret_cast<uintptr_t>(this); }

  std::mutex mutex;
  std::vector<Event> events;
  // Atomic because tests poll it without taking the mutex.
  std::atomic<int> done{0};
};

// Blocks of `frames` frames each, prepared on `out`.
struct Blocks {
  // The size is in bytes, not frames. All blocks lie back to back in one pattern buffer, block i
  // starting at i * bytes, so the whole of memory can be compared with what was played.
  Blocks(WaveOut& out, int count, size_t bytes) : memory(Pattern(count * bytes)) {
    // Sized once, before any header is prepared: the device is given pointers into this vector,
    // and growing it later would move the headers.
    headers.resize(count);
    for (int i = 0; i < count; ++i) {
      headers[i] = {};
      headers[i].data = memory.data() + i * bytes;
      headers[i].buffer_length = static_cast<uint32_t>(bytes);
      EXPECT_EQ(MMSYSERR_NOERROR, out.PrepareHeader(&headers[i]));
    }
  }
  std::vector<uint8_t> memory;
  std::vector<WaveHeader> headers;
};

TEST(WaveOut, BackendChoiceAndDevices) {
  struct Case {
    std::string value;
    uint32_t count;
    std::string name;
  };
  // The value is matched by case, so "NULL" names no back-end, and "wav:" without a path counts as
  // no device.
  const Case cases[] = {{"null", 1, "null"},
                        {"wav:/tmp/x.wav", 1, "wav"},
                        {"wav:", 0, ""},
                        {"pulse", 0, ""},
                        {"NULL", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedWaveDevice device(c.value);
    EXPECT_EQ(c.count, WaveOut::GetNumDevs());
    WaveOutCaps caps;
    if (c.count == 0) {
      EXPECT_EQ(MMSYSERR_BADDEVICEID, WaveOut::GetDevCaps(WAVE_MAPPER, &caps));
      Recorder recorder;
      WaveOut out;
      // Passing 0 as the instance relies on a refused open making no callback, since
      // Recorder::Callback would dereference it.
      EXPECT_EQ(MMSYSERR_BADDEVICEID,
                out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, 0));
      continue;
    }
    ASSERT_EQ(MMSYSERR_NOERROR, WaveOut::GetDevCaps(WAVE_MAPPER, &caps));
    // Widening char by char is enough because the expected names are plain ASCII.
    EXPECT_EQ(std::u16string(c.name.begin(), c.name.end()), std::u16string(caps.product_name));
    EXPECT_EQ(MMSYSERR_NOERROR, WaveOut::GetDevCaps(0, &caps));
    EXPECT_EQ(MMSYSERR_BADDEVICEID, WaveOut::GetDevCaps(1, &caps));
  }
}

TEST(WaveOut, OpenResults) {
  ScopedWaveDevice device("null");
  struct Case {
    const char* what;
    uint32_t device_id;
    WaveFormat format;
    uint32_t result;
  };
  WaveFormat float_format = Pcm(44100, 2, 32);
  float_format.format_tag = 3;
  WaveFormat misaligned = Pcm(44100, 2, 16);
  // A 16-bit stereo frame has 4 bytes, so an alignment of 3 contradicts the other fields.
  misaligned.block_align = 3;
  const Case cases[] = {
      {"mapper", WAVE_MAPPER, Pcm(44100, 2, 16), MMSYSERR_NOERROR},
      {"device 0", 0, Pcm(8000, 1, 8), MMSYSERR_NOERROR},
      {"24-bit", 0, Pcm(96000, 2, 24), MMSYSERR_NOERROR},
      {"device 1", 1, Pcm(44100, 2, 16), MMSYSERR_BADDEVICEID},
      {"12-bit", 0, Pcm(44100, 2, 12), WAVERR_BADFORMAT},
      {"no channels", 0, Pcm(44100, 0, 16), WAVERR_BADFORMAT},
      {"rate 0", 0, Pcm(0, 2, 16), WAVERR_BADFORMAT},
      {"float", 0, float_format, WAVERR_BADFORMAT},
      {"block align not a frame", 0, misaligned, WAVERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    WaveOut out;
    EXPECT_EQ(c.result, out.Open(c.device_id, c.format, &Recorder::Callback, recorder.instance()));
    EXPECT_EQ(c.result == MMSYSERR_NOERROR, out.IsOpen());
    if (out.IsOpen()) {
      // A second Open on an open device is refused and must leave the first one usable, which the
      // calls below then show.
      EXPECT_EQ(MMSYSERR_INVALHANDLE,
                out.Open(c.device_id, c.format, &Recorder::Callback, recorder.instance()));
      // The starting values differ from the expected ones, so a call that returns success without
      // storing anything is caught.
      uint32_t id = 7, volume = 0;
      EXPECT_EQ(MMSYSERR_NOERROR, out.GetId(&id));
      EXPECT_EQ(0u, id);
      EXPECT_EQ(MMSYSERR_NOERROR, out.GetVolume(&volume));
      EXPECT_EQ(0xFFFFFFFFu, volume);
      // The two 16-bit halves differ, so a swap or a mix-up between them would show in the value
      // read back.
      EXPECT_EQ(MMSYSERR_NOERROR, out.SetVolume(0x80004000));
      EXPECT_EQ(MMSYSERR_NOERROR, out.GetVolume(&volume));
      EXPECT_EQ(0x80004000u, volume);
      EXPECT_EQ(MMSYSERR_NOERROR, out.Close());
    }
  }
}

TEST(WaveOut, HeaderResults) {
  ScopedWaveDevice device("null");
  Recorder recorder;
  WaveOut out;
  // Long enough that the block is still queued during all the checks between Write and Reset.
  std::vector<uint8_t> data(44100 * 4);  // one second
  WaveHeader header = {};
  header.data = data.data();
  header.buffer_length = static_cast<uint32_t>(data.size());
  // Before Open, the missing device is reported ahead of anything about the header, which is
  // itself not prepared yet.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, out.PrepareHeader(&header));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, out.Write(&header));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, out.Reset());
  EXPECT_EQ(MMSYSERR_INVALHANDLE, out.Close());
  ASSERT_EQ(MMSYSERR_NOERROR,
            out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, recorder.instance()));
  EXPECT_EQ(WAVERR_UNPREPARED, out.Write(&header));
  EXPECT_EQ(MMSYSERR_NOERROR, out.PrepareHeader(&header));
  EXPECT_EQ(WHDR_PREPARED, header.flags);
  ASSERT_EQ(MMSYSERR_NOERROR, out.Write(&header));
  EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, header.flags);
  EXPECT_EQ(WAVERR_STILLPLAYING, out.Write(&header));
  EXPECT_EQ(WAVERR_STILLPLAYING, out.UnprepareHeader(&header));
  // Close refuses while a block is queued and leaves the device open; Reset has to bring the block
  // back first.
  EXPECT_EQ(WAVERR_STILLPLAYING, out.Close());
  EXPECT_EQ(MMSYSERR_NOERROR, out.Reset());
  // Reset swaps WHDR_INQUEUE for WHDR_DONE and keeps WHDR_PREPARED. Unpreparing then clears only
  // WHDR_PREPARED, so WHDR_DONE remains at the end.
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, header.flags);
  EXPECT_EQ(MMSYSERR_NOERROR, out.UnprepareHeader(&header));
  EXPECT_EQ(WHDR_DONE, header.flags);
  EXPECT_EQ(MMSYSERR_NOERROR, out.Close());
  EXPECT_FALSE(out.IsOpen());
}

TEST(WaveOut, BlocksComeBackInOrderWhenPlayedOnTheDeviceThread) {
  ScopedWaveDevice device("null");
  Recorder recorder;
  WaveOut out;
  ASSERT_EQ(MMSYSERR_NOERROR,
            out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, recorder.instance()));
  ASSERT_EQ(1u, recorder.Events().size()) << "WOM_OPEN before Open returns";
  const int kBlocks = 8;
  // 176400 bytes per second / 20 = 8820 bytes, or 2205 whole frames.
  const size_t kBytes = 44100 * 4 / 20;  // 50 ms
  Blocks blocks(out, kBlocks, kBytes);
  // Taken before the first write, so playback cannot have begun earlier and the lower bounds below
  // hold on a slow machine too. No upper bound is checked.
  auto start = steady_clock::now();
  for (auto& h : blocks.headers) ASSERT_EQ(MMSYSERR_NOERROR, out.Write(&h));
  ASSERT_TRUE(WaitUntil([&] { return recorder.done.load() == kBlocks; }));
  ASSERT_EQ(MMSYSERR_NOERROR, out.Close());

  std::vector<Recorder::Event> events = recorder.Events();
  // Eight blocks plus WOM_OPEN and WOM_CLOSE make ten events. Reading them straight after Close
  // also requires WOM_CLOSE to have been delivered by then.
  ASSERT_EQ(kBlocks + 2u, events.size());
  EXPECT_EQ(WOM_OPEN, events.front().message);
  EXPECT_EQ(WOM_CLOSE, events.back().message);
  for (int i = 0; i < kBlocks; ++i) {
    SCOPED_TRACE(i);
    // Entry 0 is WOM_OPEN, so block i is found at i + 1.
    const Recorder::Event& e = events[i + 1];
    EXPECT_EQ(WOM_DONE, e.message);
    EXPECT_EQ(&blocks.headers[i], e.header);
    EXPECT_NE(std::this_thread::get_id(), e.thread);
    EXPECT_EQ("wave-out", e.thread_name);
    // Played, not merely taken: block i ends (i + 1) x 50 ms after the schedule began.
    EXPECT_GE(e.when - start, milliseconds(50 * (i + 1)) - milliseconds(1));
    EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, blocks.headers[i].flags);
  }
  size_t after_close = recorder.Events().size();
  // Longer than one 50 ms block, so a callback still pending for a block would fall inside the
  // wait.
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(after_close, recorder.Events().size()) << "no callback after Close";
}

TEST(WaveOut, ResetReturnsEveryQueuedBlockBeforeItReturns) {
  ScopedWaveDevice device("null");
  // Round 0 resets right after the writes, round 1 in the middle of the first block, and round 2
  // leaves the closing to the destructor.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Recorder recorder;
    WaveOut out;
    ASSERT_EQ(MMSYSERR_NOERROR,
              out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, recorder.instance()));
    const int kBlocks = 10;
    Blocks blocks(out, kBlocks, 44100 * 4 / 10);  // 100 ms each: a second queued
    for (auto& h : blocks.headers) ASSERT_EQ(MMSYSERR_NOERROR, out.Write(&h));
    if (round == 1) std::this_thread::sleep_for(milliseconds(30));  // while the first one plays
    ASSERT_EQ(MMSYSERR_NOERROR, out.Reset());
    // Read with no wait in between: Reset itself must have delivered all ten callbacks before
    // returning.
    EXPECT_EQ(kBlocks, recorder.done.load());
    std::vector<Recorder::Event> events = recorder.Events();
    ASSERT_EQ(kBlocks + 1u, events.size());
    for (int i = 0; i < kBlocks; ++i) {
      EXPECT_EQ(&blocks.headers[i], events[i + 1].header);
      EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, blocks.headers[i].flags);
    }
    // The device plays on after a reset.
    ASSERT_EQ(MMSYSERR_NOERROR, out.Write(&blocks.headers[0]));
    // The wait also matters for lifetime: blocks is destroyed before out, so the device must have
    // handed the header back by the end of the round. The header was written again without a new
    // PrepareHeader, since Reset left it prepared.
    ASSERT_TRUE(WaitUntil([&] { return recorder.done.load() == kBlocks + 1; }));
    if (round == 2) continue;  // the destructor resets and closes
    ASSERT_EQ(MMSYSERR_NOERROR, out.Close());
  }
}

TEST(WaveOut, WavFileHoldsWhatPlayedWithItsSizesPatched) {
  struct Case {
    uint32_t rate;
    uint16_t channels, bits;
    size_t block_bytes;
  };
  // 8-bit mono with an odd number of bytes needs the RIFF pad byte.
  const Case cases[] = {{8000, 1, 8, 401}, {44100, 2, 16, 1764}, {48000, 2, 24, 2880}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    TempFolder dir;
    std::string path = dir.path() + "/w.wav";
    ScopedWaveDevice device("wav:" + path);
    Recorder recorder;
    WaveOut out;
    ASSERT_EQ(MMSYSERR_NOERROR, out.Open(WAVE_MAPPER, Pcm(c.rate, c.channels, c.bits),
                                         &Recorder::Callback, recorder.instance()));
    // Three blocks keep the 8-bit case odd: 3 * 401 = 1203 bytes. The pad byte must not turn up in
    // the data compared below.
    Blocks blocks(out, 3, c.block_bytes);
    for (auto& h : blocks.headers) ASSERT_EQ(MMSYSERR_NOERROR, out.Write(&h));
    ASSERT_TRUE(WaitUntil([&] { return recorder.done.load() == 3; }));
    // The file is read only after Close, when the device has finished with it.
    ASSERT_EQ(MMSYSERR_NOERROR, out.Close());
    wave_test::WavFile wav = wave_test::ReadWav(path);
    EXPECT_EQ(c.rate, wav.rate);
    EXPECT_EQ(c.channels, wav.channels);
    EXPECT_EQ(c.bits, wav.bits);
    EXPECT_EQ(blocks.memory, wav.data);
  }
}

TEST(WaveOut, WavFileOfAnUnusedDeviceIsEmptyButValid) {
  TempFolder dir;
  std::string path = dir.path() + "/empty.wav";
  {
    // The inner scope ends the device through its destructor, without a call to Close, before the
    // file is read.
    ScopedWaveDevice device("wav:" + path);
    Recorder recorder;
    WaveOut out;
    ASSERT_EQ(MMSYSERR_NOERROR,
              out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, recorder.instance()));
  }
  EXPECT_TRUE(wave_test::ReadWav(path).data.empty());
}

// ALSA's back-end runs in a child process with its own $HOME, whose .asoundrc makes "default" a
// PCM of ALSA's own that needs no sound card. The roles report failures by exit code.
int Fail(int code, const char* what) {
  // The text goes to stderr for whoever reads the log; the parent test compares only the code.
  // Each failing step has its own number, starting at 2.
  std::fprintf(stderr, "alsa child: %s\n", what);
  return code;
}

void EnterAlsaChild(const std::vector<std::string>& args) {
  // Both variables must be set before the role's first WaveOut call, so that ALSA finds its
  // configuration in this folder. An existing value is overwritten.
  setenv("HOME", args.at(0).c_str(), 1);
  setenv("ORVEL_WAVE_DEVICE", "alsa", 1);
}

ORVEL_CHILD_ROLE(AlsaPlays) {
  EnterAlsaChild(args);
  if (WaveOut::GetNumDevs() != 1) return Fail(2, "no device");
  WaveOutCaps caps;
  if (WaveOut::GetDevCaps(WAVE_MAPPER, &caps) != MMSYSERR_NOERROR) return Fail(3, "no caps");
  if (std::u16string(caps.product_name) != u"default") return Fail(4, "name");
  {
    // The scope destroys this device before WaveOutputOpen below opens one of its own.
    Recorder recorder;
    WaveOut out;
    if (out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, recorder.instance()) !=
        MMSYSERR_NOERROR) {
      return Fail(5, "open");
    }
    std::vector<WaveHeader> headers(6);
    // 3528 bytes are 882 frames, or 20 ms, per block.
    std::vector<uint8_t> memory = Pattern(headers.size() * 3528);
    for (size_t i = 0; i < headers.size(); ++i) {
      headers[i] = {};
      headers[i].data = memory.data() + i * 3528;
      headers[i].buffer_length = 3528;
      out.PrepareHeader(&headers[i]);
      if (out.Write(&headers[i]) != MMSYSERR_NOERROR) return Fail(6, "write");
    }
    if (!WaitUntil([&] { return recorder.done.load() == 6; })) return Fail(7, "blocks not back");
    // All six blocks are back here, so the entries after WOM_OPEN are complete and in their final
    // order.
    std::vector<Recorder::Event> events = recorder.Events();
    for (int i = 0; i < 6; ++i) {
      if (events[i + 1].header != &headers[i]) return Fail(8, "order");
    }
    // Underruns between writes are no errors: the device goes on.
    for (int round = 0; round < 3; ++round) {
      // The queue is empty at this point and 30 ms outlasts a 20 ms block, so the device has time
      // to run dry before the next write.
      std::this_thread::sleep_for(milliseconds(30));
      if (out.Write(&headers[round]) != MMSYSERR_NOERROR) return Fail(9, "write after underrun");
    }
    if (!WaitUntil([&] { return recorder.done.load() == 9; })) return Fail(10, "after underrun");
    // These results are not looked at one by one; the total in the next check covers them: 6 + 3 +
    // 6 = 15 blocks returned.
    for (auto& h : headers) out.Write(&h);
    if (out.Reset() != MMSYSERR_NOERROR || recorder.done.load() != 15) return Fail(11, "reset");
    if (out.Close() != MMSYSERR_NOERROR) return Fail(12, "close");
    if (recorder.Events().back().message != WOM_CLOSE) return Fail(13, "WOM_CLOSE");
  }
  WaveOutput* output = WaveOutputOpen(-1, 44100, 2, 16, 100, 20);
  if (output == nullptr) return Fail(14, WaveOutputLastError);
  // A quarter of a second is 44100 bytes, or 12.5 blocks of 20 ms. That is more than a 100 ms
  // buffer holds, so the write has to wait for blocks to come back from ALSA.
  std::vector<uint8_t> bytes = Pattern(44100 * 4 / 4);
  WaveOutputWrite(output, bytes.data(), static_cast<int>(bytes.size()));
  WaveOutputClose(output);
  return 0;
}

ORVEL_CHILD_ROLE(AlsaHasNoDevice) {
  EnterAlsaChild(args);
  if (WaveOut::GetNumDevs() != 0) return Fail(2, "a device");
  WaveOut out;
  if (out.Open(WAVE_MAPPER, Pcm(44100, 2, 16), &Recorder::Callback, 0) != MMSYSERR_BADDEVICEID) {
    return Fail(3, "open");
  }
  if (WaveOutputOpen(-1, 44100, 2, 16, 100, 20) != nullptr) return Fail(4, "output open");
  // The text is compared in full, so rewording the message means changing it here as well.
  if (std::string(WaveOutputLastError) !=
      "Playback cannot proceed because there are no valid wave devices") {
    return Fail(5, WaveOutputLastError);
  }
  return 0;
}

int RunAlsaChild(const char* role, const std::string& home) {
  orvel_test::ChildProcess child;
  int code = -1;
  // -1 stands for a child that did not start or did not finish in time. The roles themselves
  // return 0 or a code from 2 up, so the cases stay apart.
  if (!child.Start(role, {home}) || !child.Wait(60000, &code)) return -1;
  return code;
}

TEST(WaveOutAlsa, PlaysThroughAnAlsaPcm) {
  orvel_test::TempFolder home;
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // before the child starts. The "!" replaces ALSA's own definition of "default", and the null
  // type discards the audio.
  std::ofstream(home.Path(".asoundrc")) << "pcm.!default { type null }\n";
  EXPECT_EQ(0, RunAlsaChild("AlsaPlays", home.path()));
}

TEST(WaveOutAlsa, NoSoundCardMeansNoDevice) {
  // Without a configuration of its own, ALSA's "default" is the first sound card.
  if (std::ifstream("/proc/asound/cards").good()) GTEST_SKIP() << "this machine has sound cards";
  // The folder stays empty, so the child finds no .asoundrc that would supply a "default" without
  // a card.
  orvel_test::TempFolder home;
  EXPECT_EQ(0, RunAlsaChild("AlsaHasNoDevice", home.path()));
}

}  // namespace
