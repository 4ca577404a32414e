// The Player on real clips with the null and wav devices: what is played and shown, in which
// order, under pause, seek, speed and replay, for a host that falls behind, and how it stops.
#include "engine/player/player.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "player_host.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using player_test::FrameRecord;
using player_test::kPlayTimeoutMs;

int64_t NowMs() { return orvel_test::MonotonicMs(); }

// The tests' host, made as most tests here want it.
class TestHost : public player_test::PlayerHost {
 public:
  explicit TestHost(const std::string& url, FrameMode mode = kTakeFrames, int32_t loops = 1)
      : PlayerHost(url, Options{"{}", mode, loops, 100}) {}
};

// What a wav: device wrote: the left channel and the rate.
struct Wav {
  uint32_t rate = 0;
  std::vector<int16_t> left;
  double Seconds() const { return rate ? static_cast<double>(left.size()) / rate : 0; }
};

bool ReadWav(const std::string& path, Wav* wav) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(file);
  if (bytes.size() < 44 || memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  auto u32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  wav->rate = u32(24);
  const uint32_t data_bytes = std::min<uint32_t>(u32(40), static_cast<uint32_t>(bytes.size() - 44));
  for (size_t at = 44; at + 4 <= 44 + size_t{data_bytes}; at += 4) {
    wav->left.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
  }
  return true;
}

// Where each beep starts, in seconds of the file: a loud sample after at least 100 ms of quiet.
std::vector<double> BeepOnsets(const Wav& wav) {
  std::vector<double> onsets;
  const size_t quiet = wav.rate / 10;
  size_t last_loud = 0;
  bool any_loud = false;
  for (size_t i = 0; i < wav.left.size(); ++i) {
    if (std::abs(wav.left[i]) < 3000) continue;
    if (!any_loud || i - last_loud > quiet) onsets.push_back(static_cast<double>(i) / wav.rate);
    last_loud = i;
    any_loud = true;
  }
  return onsets;
}

bool AllSilent(const Wav& wav) {
  for (int16_t s : wav.left) {
    if (s != 0) return false;
  }
  return true;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class PlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    wav_path_ = testing::TempDir() + "player_test_" + std::to_string(getpid()) + ".wav";
    UseWavDevice();
  }
  void TearDown() override { unlink(wav_path_.c_str()); }

  void UseWavDevice() { setenv("ORVEL_WAVE_DEVICE", ("wav:" + wav_path_).c_str(), 1); }

  Wav PlayedAudio() {
    Wav wav;
    EXPECT_TRUE(ReadWav(wav_path_, &wav)) << wav_path_;
    return wav;
  }

  std::string wav_path_;
};

void ExpectPresentationOrder(const std::vector<FrameRecord>& frames) {
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_LT(frames[i - 1].pts, frames[i].pts) << "frame " << i;
  }
}

// The "curpts" of an onPlayProgress text, or -1 for any other text.
double Curpts(const std::string& text) {
  const size_t at = text.find("\"curpts\": ");
  return at == std::string::npos ? -1 : atof(text.c_str() + at + 10);
}

void ExpectBeepsEvery(const std::vector<double>& onsets, size_t count, double spacing) {
  ASSERT_EQ(onsets.size(), count);
  for (size_t i = 1; i < onsets.size(); ++i) {
    EXPECT_NEAR(onsets[i] - onsets[i - 1], spacing, 0.03) << "beep " << i;
  }
}

TEST_F(PlayerTest, PlaysTheClipsAudioInOrderAndItsFramesInPresentationOrder) {
  struct Case {
    const char* clip;
    bool video;
  };
  const Case cases[] = {
      {"clip.mp4", true},
      {"clip.ts", true},  // 48 kHz audio, resampled for the device
      {"audio_only.m4a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    TestHost host(orvel_test::MediaPath(c.clip));
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    host.Release();

    ExpectBeepsEvery(BeepOnsets(PlayedAudio()), 4, 1.0);
    EXPECT_NEAR(PlayedAudio().Seconds(), 4.0, 0.3);
    const std::vector<FrameRecord> frames = host.Frames();
    ExpectPresentationOrder(frames);
    if (c.video) {
      EXPECT_GT(frames.size(), 50u);
      EXPECT_GE(frames.back().pts, 3800);
    } else {
      EXPECT_TRUE(frames.empty());
    }
    // Progress comes from the video render thread, or from the audio render thread without
    // video, in the host's format.
    static const std::regex progress(
        R"(\{"type":"onPlayProgress","localtime": \d+\.\d\d, "curpts": -?\d+\.\d\d, )"
        R"("curTime": -?\d+\.\d\d, "wholeTime": \d+\.\d\d, "isPause": 0\})");
    int progress_texts = 0;
    for (const std::string& text : host.Texts()) {
      if (TestHost::TypeOf(text) != "onPlayProgress") continue;
      ++progress_texts;
      EXPECT_TRUE(std::regex_match(text, progress)) << text;
    }
    EXPECT_GT(progress_texts, 5);
    EXPECT_EQ(host.Count("onPlayCompleted"), 1);
  }
}

// Video-only clips whose host takes every frame: each picture comes once, in order, one frame
// interval after the one before, and all of them before the completion.
TEST_F(PlayerTest, EveryPictureReachesTheHostOnceAndInOrder) {
  struct Case {
    const char* clip;
    size_t pictures;
    int64_t interval_ms;
  };
  const Case cases[] = {
      {"mpeg4_16.avi", 16, 40},  // its last picture is handed over just before completion
      // No timestamps at all (each frame is timed by the one before), and frame threads, whose
      // first picture is had at once by draining the decoder, which then decodes it again.
      {"video_raw.h264", 50, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    TestHost host(orvel_test::MediaPath(c.clip));
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    size_t before_completion = 0;
    for (const player_test::TextRecord& note : host.Notes()) {
      if (TestHost::TypeOf(note.text) == "onPlayCompleted") before_completion = note.frames_before;
    }
    host.Release();
    EXPECT_EQ(before_completion, c.pictures);
    const std::vector<FrameRecord> frames = host.Frames();
    ASSERT_EQ(frames.size(), c.pictures);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i) * c.interval_ms) << "frame " << i;
    }
  }
}

TEST_F(PlayerTest, VolumeZeroPlaysSilence) {
  TestHost host(orvel_test::MediaPath("short.mp4"));
  host.player()->SetVolume(0);
  ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
  host.Release();
  const Wav wav = PlayedAudio();
  EXPECT_GT(wav.Seconds(), 1.5);
  EXPECT_TRUE(AllSilent(wav));
}

// Slow frame rates and slow speeds wait the real frame interval, so the video keeps to its own
// time instead of running ahead of the audio.
TEST_F(PlayerTest, FramesKeepTheirTimeAtSlowRatesAndSpeeds) {
  struct Case {
    const char* clip;
    uint32_t speed;
  };
  const Case cases[] = {{"odd_10fps.mp4", 100}, {"short.mp4", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " at " << c.speed << "%");
    TestHost host(orvel_test::MediaPath(c.clip));
    host.player()->SetSpeed(c.speed);
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    host.Release();
    const std::vector<FrameRecord> frames = host.Frames();
    ASSERT_GT(frames.size(), 10u);
    ExpectPresentationOrder(frames);
    // A busy machine can only make the play slower; running ahead is the fault.
    const double media_ms =
        static_cast<double>(frames.back().pts - frames[1].pts) * 100.0 / c.speed;
    const double wall_ms = static_cast<double>(frames.back().taken_ms - frames[1].taken_ms);
    EXPECT_GT(wall_ms, 0.85 * media_ms);
    const double audio_s = 2.0 * 100.0 / c.speed;
    if (std::string(c.clip) == "short.mp4") {
      EXPECT_NEAR(PlayedAudio().Seconds(), audio_s, 0.3);
    }
  }
}

TEST_F(PlayerTest, SpeedTwoHalvesTheWallTimeAndTheAudio) {
  int64_t wall_ms[2] = {0, 0};
  const uint32_t speeds[2] = {100, 200};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(speeds[i]);
    TestHost host(orvel_test::MediaPath("short.mp4"));
    host.player()->SetSpeed(speeds[i]);
    // Speeds the render threads cannot divide by leave the speed as it is.
    host.player()->SetSpeed(0);
    host.player()->SetSpeed(0x80000000u);
    ASSERT_TRUE(host.WaitForNotify("onPlayPrepare"));
    const int64_t start = NowMs();
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    wall_ms[i] = NowMs() - start;
    host.Release();
    const Wav wav = PlayedAudio();
    EXPECT_NEAR(wav.Seconds(), 2.0 * 100 / speeds[i], 0.25);
    // Tempo and pitch together: the beeps come twice as often in the file.
    ExpectBeepsEvery(BeepOnsets(wav), 2, 100.0 / speeds[i]);
  }
  EXPECT_LT(wall_ms[1], wall_ms[0] * 3 / 4);
  EXPECT_GT(wall_ms[1], wall_ms[0] / 4);
}

TEST_F(PlayerTest, PauseStopsVideoAndAudioUntilResume) {
  TestHost host(orvel_test::MediaPath("clip.mp4"));
  ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() >= 20; }));
  host.player()->Pause();
  // What was already decoded or queued in the device drains first.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const size_t frames_paused = host.FrameCount();
  const int64_t wav_paused = FileSize(wav_path_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(host.FrameCount(), frames_paused);
  EXPECT_EQ(FileSize(wav_path_), wav_paused);
  EXPECT_EQ(host.Count("onPlayCompleted"), 0);

  host.player()->Resume();
  ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
  host.Release();
  EXPECT_GT(host.FrameCount(), frames_paused);
  ExpectPresentationOrder(host.Frames());
  // Nothing of the audio was lost or repeated across the pause.
  ExpectBeepsEvery(BeepOnsets(PlayedAudio()), 4, 1.0);
}

TEST_F(PlayerTest, SeekResumesVideoAndAudioAtTheTarget) {
  struct Case {
    const char* name;
    int64_t seek_after_pts;  // seek once a frame this late was shown
    float position;          // fraction of the 4 s clip
    size_t beeps;            // beeps in the played audio
  };
  const Case cases[] = {
      {"forward", 400, 0.74f, 2},    // beep 0, then 3 s
      {"backward", 2400, 0.24f, 6},  // beeps 0, 1, 2, then 1, 2, 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host(orvel_test::MediaPath("clip.mp4"));
    ASSERT_TRUE(host.WaitFor([&] {
      const std::vector<FrameRecord> frames = host.Frames();
      return !frames.empty() && frames.back().pts >= c.seek_after_pts;
    }));
    const size_t before = host.FrameCount();
    host.player()->Seek(c.position, true, false);
    ASSERT_TRUE(host.WaitForNotify("onSeekCompleted"));
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    host.Release();

    // The first frame near the target comes right after the seek, then the play goes on in order.
    const int64_t target = static_cast<int64_t>(c.position * 4000);
    const std::vector<FrameRecord> frames = host.Frames();
    size_t first = before;
    while (first < frames.size() &&
           (frames[first].pts < target - 40 || frames[first].pts > target + 200)) {
      ++first;
    }
    ASSERT_LT(first, frames.size());
    EXPECT_LE(first, before + 3) << "frames shown between the seek and its target";
    ExpectPresentationOrder({frames.begin() + static_cast<long>(first), frames.end()});
    EXPECT_EQ(BeepOnsets(PlayedAudio()).size(), c.beeps);
    // The Decoder's report reaches the host as the host's fixed text.
    int seek_texts = 0;
    for (const std::string& text : host.Texts()) {
      if (text.find("eek") != std::string::npos) {
        EXPECT_EQ(text, "{\"type\":\"onSeekCompleted\"}");
        ++seek_texts;
      }
    }
    EXPECT_GE(seek_texts, 1);
  }
}

// A relative seek goes from the time of what is played: without video the audio render thread
// reports it, and at any speed the position is the unscaled time.
TEST_F(PlayerTest, RelativeSeekGoesFromThePlayedPosition) {
  struct Case {
    const char* clip;
    uint32_t speed;
  };
  const Case cases[] = {{"audio_only.m4a", 100}, {"clip.mp4", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " at " << c.speed << "%");
    TestHost host(orvel_test::MediaPath(c.clip));
    host.player()->SetSpeed(c.speed);
    host.player()->SetProgressInterval(20);
    ASSERT_TRUE(host.WaitFor([&] {
      for (const std::string& text : host.Texts()) {
        if (Curpts(text) >= 1300) return true;
      }
      return false;
    }));
    // From about 1.4 s, 1 s on: past the beep at 2 s, before the one at 3 s.
    host.player()->Seek(0.25f, true, true);
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    host.Release();
    const std::vector<double> onsets = BeepOnsets(PlayedAudio());
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(onsets[1], 100.0 / c.speed, 0.03);
  }
}

// A seek starts the play over from its target, so an end of decoding reported before it no longer
// ends the play. Without video the decoded audio runs over a second ahead: past 3.3 s of the 4 s
// clip its end has been reported, and each seek back to 3 s reaches the end again at once.
TEST_F(PlayerTest, SeekAfterTheEndWasDecodedPlaysOnToTheEnd) {
  TestHost host(orvel_test::MediaPath("audio_only.m4a"));
  host.player()->SetProgressInterval(20);
  ASSERT_TRUE(host.WaitFor([&] {
    for (const std::string& text : host.Texts()) {
      if (Curpts(text) >= 3300) return true;
    }
    return false;
  }));
  // Each seek empties the Decoder's pools, and an audio render thread that finds them empty
  // once is enough to end the play if the report still counted. The seeks are spaced off the
  // device's 20 ms blocks, so that they meet the thread at every point of its cycle.
  for (int seek = 0; seek < 25; ++seek) {
    host.player()->Seek(0.75f, true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(107));
  }
  ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
  host.Release();
  EXPECT_EQ(host.Count("onPlayCompleted"), 1);
  // It came once the last play had reached the end.
  double last_pts = -1;
  for (const std::string& text : host.Texts()) {
    if (TestHost::TypeOf(text) == "onPlayCompleted") break;
    if (Curpts(text) >= 0) last_pts = Curpts(text);
  }
  EXPECT_GE(last_pts, 3700);
}

TEST_F(PlayerTest, SeekWhilePausedShowsTheTargetFrame) {
  TestHost host(orvel_test::MediaPath("clip.mp4"));
  ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() >= 10; }));
  host.player()->Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const size_t paused_frames = host.FrameCount();
  host.player()->Seek(0.5f, true, false);
  ASSERT_TRUE(host.WaitForNotify("onSeekCompleted"));
  ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() > paused_frames; }));
  const std::vector<FrameRecord> frames = host.Frames();
  const FrameRecord& shown = frames[paused_frames];
  EXPECT_NE(shown.flags & VIDEOBUFFER_FLAG_SEEK, 0u);
  EXPECT_NEAR(static_cast<double>(shown.pts), 2000.0, 40.0);
  // Its progress says it was shown while paused.
  EXPECT_TRUE(host.WaitFor([&] {
    for (const std::string& text : host.Texts()) {
      if (text.find("\"isPause\": 1") != std::string::npos) return true;
    }
    return false;
  }));
  host.Release();
}

// Every seek while paused shows its target while still paused: relative and absolute, forward
// and back, precise and plain, on a clip with video and audio. A relative seek is answered by the
// audio decoder too, mostly first, and the video decoder's frame threads need the packets past
// the target to give out its frame: reading must go on until that frame has come. Many rounds,
// each seek from where the last one landed, since a run can be lucky.
TEST_F(PlayerTest, SeeksWhilePausedShowTheirTargetBeforeResume) {
  constexpr int64_t kFrameMs = 40;  // clip.mp4: 25 fps, a key frame every second, 4000 ms
  constexpr double kDurationMs = 4000;
  struct Case {
    const char* name;
    bool relative;
    bool precise;
    int64_t ms;  // the offset of a relative seek, the target of an absolute one
  };
  const Case cases[] = {
      {"absolute precise", false, true, 2406},       {"relative precise back", true, true, -1000},
      {"relative plain forward", true, false, 1200}, {"relative plain back", true, false, -1500},
      {"relative precise forward", true, true, 700}, {"absolute plain", false, false, 1203},
  };
  TestHost host(orvel_test::MediaPath("clip.mp4"));
  ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() >= 10; }));
  host.player()->Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  int64_t position = 0;  // the time of the frame last shown, which a relative seek goes from
  for (int round = 0; round < 6; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << c.name);
      // A little past the fraction that gives the milliseconds, which the Decoder truncates.
      const float position_arg = static_cast<float>(c.ms / kDurationMs + (c.ms < 0 ? -1e-5 : 1e-5));
      int64_t landing = 0;
      if (c.relative) {
        landing = (position + c.ms + kFrameMs - 1) / kFrameMs * kFrameMs;
      } else if (c.precise) {
        landing = (c.ms + kFrameMs - 1) / kFrameMs * kFrameMs;
      } else {
        landing = c.ms / 1000 * 1000;  // paused and plain: the key frame the input landed on
      }
      const size_t from = host.FrameCount();
      // An earlier round's progress may name the same time: only this seek's counts.
      const size_t texts_from = host.Texts().size();
      host.player()->Seek(position_arg, c.precise, c.relative);
      auto shown = [&](FrameRecord* frame) {
        const std::vector<FrameRecord> frames = host.Frames();
        for (size_t i = from; i < frames.size(); ++i) {
          if ((frames[i].flags & VIDEOBUFFER_FLAG_SEEK) != 0) {
            *frame = frames[i];
            return true;
          }
        }
        return false;
      };
      FrameRecord frame{};
      ASSERT_TRUE(host.WaitFor([&] { return shown(&frame); }, 15000))
          << "no frame shown while paused";
      EXPECT_EQ(frame.pts, landing);
      // Shown while paused, and now the position the next relative seek goes from.
      const std::string progress = "\"curpts\": " + std::to_string(frame.pts) + ".00, ";
      ASSERT_TRUE(host.WaitFor([&] {
        const std::vector<std::string> texts = host.Texts();
        for (size_t i = texts_from; i < texts.size(); ++i) {
          if (texts[i].find(progress) != std::string::npos &&
              texts[i].find("\"isPause\": 1") != std::string::npos) {
            return true;
          }
        }
        return false;
      }));
      position = frame.pts;
    }
  }
  host.Release();
}

TEST_F(PlayerTest, LoopCountPlaysThatManyTimes) {
  TestHost host(orvel_test::MediaPath("short.mp4"), TestHost::kTakeFrames, 3);
  ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
  // No further play and no second completion follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  host.Release();
  EXPECT_EQ(host.Count("onPlayCompleted"), 1);
  const std::vector<FrameRecord> frames = host.Frames();
  int restarts = 0;
  for (size_t i = 1; i < frames.size(); ++i) restarts += frames[i].pts < frames[i - 1].pts;
  EXPECT_EQ(restarts, 2);
  // Three plays of a clip that beeps at 0 s and 1 s.
  ExpectBeepsEvery(BeepOnsets(PlayedAudio()), 6, 1.0);
}

TEST_F(PlayerTest, LoopOverAnInputOfUnknownDurationCompletes) {
  // Such an input ignores the seek that would start the next play.
  TestHost host(orvel_test::MediaPath("video_raw.h264"), TestHost::kTakeFrames, 2);
  ASSERT_TRUE(host.WaitForNotify("onPlayPrepare"));
  ASSERT_NE(host.Texts()[0].find("\"duration\":0"), std::string::npos) << host.Texts()[0];
  EXPECT_TRUE(host.WaitForNotify("onPlayCompleted"));
}

TEST_F(PlayerTest, HostThatFallsBehindLosesFramesNotPlayback) {
  struct Case {
    const char* name;
    TestHost::FrameMode mode;
  };
  const Case cases[] = {
      {"never takes a frame", TestHost::kNeverTake},
      {"holds both frames", TestHost::kHoldTwo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host(orvel_test::MediaPath("short.mp4"), c.mode);
    // Decoding never stalls on the host: the play runs to its end.
    ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
    if (c.mode == TestHost::kNeverTake) {
      // The two frames left waiting are the newest: each new frame replaced the older one.
      std::vector<int64_t> waiting;
      for (IDecoderVideoBuffer* frame = nullptr;;) {
        host.player()->GetVideoFrame(&frame);
        if (frame == nullptr) break;
        waiting.push_back(frame->GetPts());
        host.player()->ReleaseVideoFrame(frame);
      }
      ASSERT_EQ(waiting.size(), 2u);
      EXPECT_GE(waiting[0], 1800);
      EXPECT_LT(waiting[0], waiting[1]);
    } else {
      EXPECT_EQ(host.FrameCount(), 2u);
    }
    host.Release();
    ExpectBeepsEvery(BeepOnsets(PlayedAudio()), 2, 1.0);
  }
}

TEST_F(PlayerTest, FailedPreparationIsPassedOnAndNothingPlays) {
  TestHost host(orvel_test::MediaPath("garbage.bin"));
  ASSERT_TRUE(host.WaitForNotify("onPlayPrepare"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<std::string> texts = host.Texts();
  ASSERT_EQ(texts.size(), 1u) << texts.back();
  EXPECT_EQ(texts[0].find("{\"type\":\"onPlayPrepare\",\"code\":"), 0u) << texts[0];
  EXPECT_EQ(texts[0].find("\"code\":0"), std::string::npos);
  EXPECT_EQ(host.FrameCount(), 0u);
}

// FFmpeg's log reaches the trace log while a Player lives, and FFmpeg gets its own callback back
// with the last one, so that no callback into this code outlives the playbacks.
TEST_F(PlayerTest, FfmpegLogIsRoutedWhileAPlayerLives) {
  orvel_test::TempFolder folder;
  const std::string log = folder.Path("player.log");
  TraceOpen(MultiByteToWide(CP_UTF8, log), 0, "1");
  auto read_log = [&] {
    std::ifstream in(log, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  IPlayer* first = CreatePlayer("missing-1.mp4", "{}");
  IPlayer* second = CreatePlayer("missing-2.mp4", "{}");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  av_log(nullptr, AV_LOG_ERROR, "orvel-marker-two-players\n");
  first->Release();
  av_log(nullptr, AV_LOG_ERROR, "orvel-marker-one-player\n");
  second->Release();
  av_log(nullptr, AV_LOG_ERROR, "orvel-marker-no-player\n");
  const std::string text = read_log();
  if (text.find("Release Player") == std::string::npos) {
    GTEST_SKIP() << "the trace log was opened elsewhere in this process";
  }
  EXPECT_NE(text.find("orvel-marker-two-players"), std::string::npos);
  EXPECT_NE(text.find("orvel-marker-one-player"), std::string::npos);
  EXPECT_EQ(text.find("orvel-marker-no-player"), std::string::npos);
}

TEST_F(PlayerTest, NotificationListKeepsTheNewest501) {
  // A host that stops taking texts loses the oldest first.
  Player* player = new Player(orvel_test::MediaPath("garbage.bin").c_str(), "{}");
  for (int i = 0; i < 600; ++i) {
    player->PushNotify(("{\"type\":\"n\",\"i\":" + std::to_string(i) + "}").c_str());
  }
  std::vector<int> numbers;
  size_t texts = 0;
  for (IDecoderStringBuffer* text = nullptr;;) {
    player->GetNotify(&text);
    if (text == nullptr) break;
    ++texts;
    // The Player's own report of the failed preparation may be among them.
    if (const char* i = strstr(text->GetText(), "\"i\":")) numbers.push_back(atoi(i + 4));
    text->Release();
  }
  player->Release();
  EXPECT_EQ(texts, 501u);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 599);
  EXPECT_GE(numbers.front(), 99);
}

// Stopping joins every thread of the playback (render, decode, demux, device) within the
// render threads' time-out, whatever the state; what the sanitizers see afterwards is the rest.
TEST_F(PlayerTest, ReleaseFromAnyStateJoinsEveryThread) {
  struct Case {
    const char* name;
    const char* clip;
    std::function<void(TestHost&)> reach;
  };
  const Case cases[] = {
      {"before preparation", "clip.mp4", [](TestHost&) {}},
      {"playing", "clip.mp4",
       [](TestHost& host) { ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() >= 5; })); }},
      {"paused", "clip.mp4",
       [](TestHost& host) {
         ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() >= 5; }));
         host.player()->Pause();
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
       }},
      {"seeking", "clip.mp4",
       [](TestHost& host) {
         ASSERT_TRUE(host.WaitFor([&] { return host.FrameCount() >= 5; }));
         host.player()->Seek(0.9f, true, false);
       }},
      {"completed", "short.mp4",
       [](TestHost& host) { ASSERT_TRUE(host.WaitForNotify("onPlayCompleted")); }},
      {"failed preparation", "garbage.bin",
       [](TestHost& host) { ASSERT_TRUE(host.WaitForNotify("onPlayPrepare")); }},
      {"audio only", "audio_only.m4a",
       [](TestHost& host) { ASSERT_TRUE(host.WaitForNotify("onPlayProgress")); }},
  };
  for (const char* device : {"null", "wav"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " on " << device);
      if (std::string(device) == "null") {
        setenv("ORVEL_WAVE_DEVICE", "null", 1);
      } else {
        UseWavDevice();
      }
      const int threads_before = orvel_test::ThreadCount();
      TestHost host(orvel_test::MediaPath(c.clip));
      c.reach(host);
      EXPECT_LT(host.Release(), static_cast<int64_t>(Player::kJoinWarnMs));
      // A joined thread may leave its /proc entry a moment later.
      EXPECT_TRUE(host.WaitFor([&] { return orvel_test::ThreadCount() == threads_before; }, 2000))
          << orvel_test::ThreadCount() << " threads, " << threads_before << " before";
    }
  }
}

// A stop does not wait for the audio being written to play out, however long that audio lasts: an
// 8 Hz WAV makes one block of 30 s, speed 1 % makes every block last a hundred times longer.
TEST_F(PlayerTest, ReleaseDoesNotWaitForTheAudioBeingWritten) {
  const struct {
    const char* clip;
    uint32_t speed;
  } cases[] = {{"slow_8hz.wav", 100}, {"clip.mp4", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " at speed " << c.speed);
    for (const char* device : {"null", "wav"}) {
      SCOPED_TRACE(device);
      if (std::string(device) == "null") {
        setenv("ORVEL_WAVE_DEVICE", "null", 1);
      } else {
        UseWavDevice();
      }
      TestHost host(orvel_test::MediaPath(c.clip));
      if (c.speed != 100) host.player()->SetSpeed(c.speed);
      ASSERT_TRUE(host.WaitForNotify("onPlayPrepare"));
      // The audio render thread is inside its write, which waits for a full ring.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_LT(host.Release(), static_cast<int64_t>(Player::kJoinWarnMs));
    }
  }
}

// Completion comes once the device has played everything, the last partly filled block too, and a
// replay starts only then: the played WAV holds the whole track, once per play.
TEST_F(PlayerTest, EveryWrittenSampleIsPlayedBeforeCompletion) {
  constexpr size_t kTrackFrames = 66591;  // tail.wav and tail.mkv: 1.51 s at 44.1 kHz
  for (const char* clip : {"tail.wav", "tail.mkv"}) {
    for (int32_t loops : {1, 2}) {
      SCOPED_TRACE(testing::Message() << clip << " x " << loops);
      TestHost host(orvel_test::MediaPath(clip), TestHost::kTakeFrames, loops);
      ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
      host.Release();
      const Wav wav = PlayedAudio();
      EXPECT_EQ(wav.left.size(), kTrackFrames * static_cast<size_t>(loops));
      // The track's last samples are there, not silence in their place.
      ASSERT_GE(wav.left.size(), 441u);
      bool tail_sounds = false;
      for (size_t i = wav.left.size() - 441; i < wav.left.size(); ++i) {
        tail_sounds = tail_sounds || std::abs(wav.left[i]) > 1000;
      }
      EXPECT_TRUE(tail_sounds);
    }
  }
}

TEST_F(PlayerTest, ReleaseAfterAFailedPreparationIsPrompt) {
  TestHost host(orvel_test::MediaPath("garbage.bin"));
  ASSERT_TRUE(host.WaitForNotify("onPlayPrepare"));
  // The demux thread waits for this release after the failure; it used to look every second.
  EXPECT_LT(host.Release(), 500);
}

TEST_F(PlayerTest, PlaysPacedByTheClockWithoutAWaveDevice) {
  // A device that is there but does not open (its file cannot be made): the audio is still
  // chosen, taken and paced as if it played.
  setenv("ORVEL_WAVE_DEVICE", "wav:/nonexistent-folder/out.wav", 1);
  TestHost host(orvel_test::MediaPath("short.mp4"));
  ASSERT_TRUE(host.WaitForNotify("onPlayPrepare"));
  const int64_t start = NowMs();
  ASSERT_TRUE(host.WaitForNotify("onPlayCompleted"));
  const int64_t wall_ms = NowMs() - start;
  host.Release();
  EXPECT_GT(wall_ms, 1500);
  const std::vector<FrameRecord> frames = host.Frames();
  ASSERT_GT(frames.size(), 10u);
  ExpectPresentationOrder(frames);
  // The second half: a start slowed by a busy machine is caught up by running ahead of time, as
  // sync does; a racing audio clock would drag every frame ahead.
  const FrameRecord& from = frames[frames.size() / 2];
  const double span_ms = static_cast<double>(frames.back().taken_ms - from.taken_ms);
  EXPECT_GT(span_ms, 0.85 * static_cast<double>(frames.back().pts - from.pts));
}

}  // namespace
