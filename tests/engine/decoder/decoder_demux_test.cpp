// Decoder, demux thread: absolute, relative and precise seeks, seeks out of range, a seek that
// replaces a waiting one, seeks while paused and after the end of the input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "decoder_harness.h"
#include "decoder_test_peer.h"
#include "engine/decoder/decoder.h"
#include "support/av_log_capture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using decoder_test::DecoderRun;
using decoder_test::Frame;
using decoder_test::NumberIn;
using orvel_test::MediaPath;
using orvel_test::SleepMs;
using orvel_test::WaitFor;

constexpr int64_t kFrameMs = 40;  // clip.mp4: 25 fps, a key frame every second

// The first frame at or after `target` on clip.mp4's 40 ms grid.
int64_t Landing(int64_t target) { return (target + kFrameMs - 1) / kFrameMs * kFrameMs; }

// A running decoder on clip.mp4 that has shown a first frame and then stopped taking buffers,
// so that every seek starts with full pools and a stalled video decoder.
class SeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = std::make_unique<DecoderRun>(MediaPath("clip.mp4"));
    ASSERT_TRUE(run_->WaitNotify("onPlayPrepare"));
    for (const auto& note : run_->Notes()) {
      if (decoder_test::HasType(note.text, "onPlayPrepare")) {
        duration_ = NumberIn(note.text, "duration");
      }
    }
    ASSERT_GT(duration_, 3900);
    ASSERT_TRUE(WaitFor([&] { return !run_->Frames().empty(); }));
    run_->SetConsuming(false);
    SleepMs(100);
  }

  // The fraction of the duration whose target is `ms`, as the demux thread computes it.
  float Fraction(int64_t ms) const {
    return static_cast<float>(ms) / static_cast<float>(duration_);
  }
  int64_t Target(float pos) const {
    return static_cast<int64_t>(static_cast<float>(duration_) * pos);
  }

  // Frames taken since `from` (an index into Frames()).
  std::vector<Frame> FramesSince(size_t from) {
    auto frames = run_->Frames();
    return std::vector<Frame>(frames.begin() + static_cast<long>(from), frames.end());
  }

  // The first frame with the seek flag taken since `from`, or null.
  std::optional<Frame> FirstFlagged(size_t from) {
    for (const Frame& frame : FramesSince(from)) {
      if (frame.flags & VIDEOBUFFER_FLAG_SEEK) return frame;
    }
    return std::nullopt;
  }

  std::unique_ptr<DecoderRun> run_;
  long long duration_ = 0;
};

TEST_F(SeekTest, PreciseSeeksLandOnTheFirstFrameAtOrAfterTheTarget) {
  for (float pos : {0.0f, 0.5f, 0.61f, 0.9f}) {
    SCOPED_TRACE(pos);
    const int completed = run_->CountNotify("seekCompleted");
    run_->decoder()->Seek(pos, true, false);
    ASSERT_TRUE(run_->WaitNotify("seekCompleted", completed + 1));
    // The pool was full and a decoded frame waited for room: the first frame handed out after
    // the seek must still be the one it landed on, not one of the old position.
    IDecoderVideoBuffer* frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return run_->decoder()->GetVideoBuffer(&frame) != nullptr; }));
    EXPECT_EQ(frame->GetPts(), Landing(Target(pos)));
    EXPECT_NE(frame->GetFlags() & VIDEOBUFFER_FLAG_SEEK, 0u);
    run_->decoder()->ReleaseVideoBuffer(frame);
    // One answer only: the audio decoder does not report an absolute seek when there is video.
    SleepMs(200);
    EXPECT_EQ(run_->CountNotify("seekCompleted"), completed + 1);
  }
}

// Audio alone: the audio decoder answers the seek, and its first block is the target's.
TEST(AudioSeekTest, PreciseSeeksStartAtTheTarget) {
  DecoderRun run(MediaPath("audio_only.m4a"));
  run.SetConsuming(false);  // the pool fills and a decoded block waits for room
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  long long duration = 0;
  for (const auto& note : run.Notes()) duration = NumberIn(note.text, "duration", duration);
  ASSERT_GT(duration, 3900);
  for (float pos : {0.5f, 0.25f, 0.75f}) {
    SCOPED_TRACE(pos);
    SleepMs(100);
    const int completed = run.CountNotify("seekCompleted");
    run.decoder()->Seek(pos, true, false);
    ASSERT_TRUE(run.WaitNotify("seekCompleted", completed + 1));
    IDecoderAudioBuffer* block = nullptr;
    ASSERT_TRUE(WaitFor([&] { return run.decoder()->GetAudioBuffer(&block) != nullptr; }));
    const auto target = static_cast<int64_t>(static_cast<float>(duration) * pos);
    EXPECT_GE(block->GetPts(), target);
    EXPECT_LT(block->GetPts(), target + 24);  // within one AAC frame of 1024 samples
    run.decoder()->ReleaseAudioBuffer(block);
  }
}

// MPEG-TS has no seek index: FFmpeg lands on any packet and H.264 resumes at the next key frame.
// A precise seek must still hand out the first frame at or after its target first.
TEST(UnindexedSeekTest, PreciseSeeksLandOnTheFirstFrameAtOrAfterTheTarget) {
  // clip.ts: the input starts at 1458 ms (its audio), video frames every 40 ms from 1480 ms,
  // a key frame every second.
  constexpr int64_t kStartMs = 1458;
  constexpr int64_t kFirstFrameMs = 1480;
  DecoderRun run(MediaPath("clip.ts"));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  long long duration = 0;
  for (const auto& note : run.Notes()) duration = NumberIn(note.text, "duration", duration);
  ASSERT_GT(duration, 3900);
  ASSERT_TRUE(WaitFor([&] { return !run.Frames().empty(); }));
  run.SetConsuming(false);
  for (float pos : {0.3f, 0.55f, 0.2f, 0.8f}) {
    SCOPED_TRACE(pos);
    SleepMs(100);
    const int completed = run.CountNotify("seekCompleted");
    run.decoder()->Seek(pos, true, false);
    ASSERT_TRUE(run.WaitNotify("seekCompleted", completed + 1));
    IDecoderVideoBuffer* frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return run.decoder()->GetVideoBuffer(&frame) != nullptr; }));
    const int64_t target = kStartMs + static_cast<int64_t>(static_cast<float>(duration) * pos);
    const int64_t landing =
        kFirstFrameMs + (target - kFirstFrameMs + kFrameMs - 1) / kFrameMs * kFrameMs;
    EXPECT_EQ(frame->GetPts(), landing) << "target " << target;
    run.decoder()->ReleaseVideoBuffer(frame);
  }
}

// A fraction that gives no time is dropped before anything is touched: the play goes on from
// where it was, every frame of it.
TEST_F(SeekTest, FractionsThatGiveNoTimeAreDropped) {
  const size_t from = run_->Frames().size();
  for (float pos : {std::nanf(""), INFINITY, -INFINITY}) {
    SCOPED_TRACE(pos);
    run_->decoder()->Seek(pos, true, false);
  }
  run_->SetConsuming(true);
  ASSERT_TRUE(run_->WaitNotify("videoDecodeCompleted"));
  // The consumer takes the last frames a little after the end is reported.
  ASSERT_TRUE(
      WaitFor([&] { return !run_->Frames().empty() && run_->Frames().back().pts == 3960; }));
  SleepMs(200);
  EXPECT_EQ(run_->CountNotify("seekCompleted"), 0);
  const std::vector<Frame> frames = FramesSince(from);
  ASSERT_FALSE(frames.empty());
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].pts, frames[i - 1].pts + kFrameMs) << "frame " << i;
  }
  EXPECT_EQ(frames.back().pts, 3960);
}

// A target before the start goes to the start, one at or past the end to the last key frame
// before the end, relative seeks too: the packets queued for the old position go with a flush
// of the decoders, so what follows is the clip from there on, in order, none lost, none
// corrupt. long.mp4 is longer than the 300 packets queued when the seek comes.
TEST(SeekClampTest, TargetsOutsideTheInputGoToItsNearerEnd) {
  constexpr int64_t kLastKeyFrameMs = 9000;  // long.mp4: 10 s, 25 fps, a key frame a second
  constexpr int64_t kLastFrameMs = 9960;
  const struct {
    const char* name;
    float pos;
    bool precise;
    bool relative;
    int64_t position;  // the play position a relative seek goes from
    int64_t landing;
  } cases[] = {
      {"to the end", 1.0f, true, false, 0, kLastKeyFrameMs},
      {"to the end, plain", 1.0f, false, false, 0, kLastKeyFrameMs},
      {"past the end", 1.5f, true, false, 0, kLastKeyFrameMs},
      {"before the start", -0.2f, false, false, 0, 0},
      {"back before the start", -0.5f, true, true, 3000, 0},
      {"back before the start, plain", -0.5f, false, true, 3000, 0},
      {"on past the end", 0.9f, false, true, 5000, kLastKeyFrameMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvel_test::LogCapture log;
    DecoderRun run(MediaPath("long.mp4"));
    // Audio taken while the first picture is slow to come (a busy machine) would leave too few
    // packets of the input to fill the queue.
    run.SetConsumingAudio(false);
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    ASSERT_TRUE(WaitFor([&] { return !run.Frames().empty(); }));
    run.SetConsuming(false);
    DecoderTestPeer peer(static_cast<Decoder*>(run.decoder()));
    ASSERT_TRUE(WaitFor([&] { return peer.queued_packets() >= Decoder::kMaxQueuedPackets; }));
    const size_t from = run.Frames().size();
    if (c.relative) run.decoder()->SetPlayPosition(c.position);
    run.decoder()->Seek(c.pos, c.precise, c.relative);
    run.SetConsuming(true);
    run.SetConsumingAudio(true);
    ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
    // The consumer takes the last frames a little after the end is reported.
    ASSERT_TRUE(WaitFor(
        [&] { return run.Frames().size() > from && run.Frames().back().pts == kLastFrameMs; }));
    // A precise seek is answered, at the frame it landed on.
    if (c.precise) {
      EXPECT_EQ(run.CountNotify("seekCompleted"), 1);
    }
    const std::vector<Frame> frames = run.Frames();
    // The seek is taken asynchronously: until the demux thread has it, frames of the old position
    // may still be handed out, in order and less than a second on from where taking stopped.
    const int64_t last_before = frames[from - 1].pts;
    size_t landed = from;
    while (landed < frames.size() && frames[landed].pts != c.landing) {
      ASSERT_GT(frames[landed].pts, frames[landed - 1].pts) << "frame " << landed;
      ASSERT_LT(frames[landed].pts, last_before + 1000) << "frame " << landed;
      ++landed;
    }
    ASSERT_LT(landed, frames.size()) << "no frame at " << c.landing;
    for (size_t i = landed + 1; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].pts, frames[i - 1].pts + kFrameMs) << "frame " << i;
    }
    EXPECT_EQ(orvel_test::LogCapture::Errors(), "");
  }
}

TEST_F(SeekTest, PreciseSeekPastTheLastFrameCompletesAtTheEnd) {
  // Between the last video frame (3960) and the duration: the video decoder meets the end of
  // the input before any frame reaches the target, which must still end the seek.
  const int64_t target = (3960 + duration_) / 2;
  if (target <= 3960 || target >= duration_) GTEST_SKIP() << "no room after the last frame";
  run_->decoder()->Seek(Fraction(target) + 1e-6f, true, false);
  run_->SetConsuming(true);
  ASSERT_TRUE(run_->WaitNotify("seekCompleted"));
  // A later seek is taken, not held behind the first for good.
  const size_t from = run_->Frames().size();
  run_->decoder()->Seek(0.25f, true, false);
  ASSERT_TRUE(run_->WaitNotify("seekCompleted", 2));
  ASSERT_TRUE(WaitFor([&] { return FirstFlagged(from).has_value(); }));
  EXPECT_EQ(FirstFlagged(from)->pts, Landing(Target(0.25f)));
}

TEST_F(SeekTest, PlainSeekGoesOnFromTheKeyFrameWithoutReport) {
  const size_t from = run_->Frames().size();
  run_->decoder()->Seek(0.55f, false, false);
  SleepMs(100);
  run_->SetConsuming(true);
  ASSERT_TRUE(WaitFor([&] {
    for (const Frame& frame : FramesSince(from)) {
      if (frame.pts == 2000) return true;  // the key frame before 2200
    }
    return false;
  }));
  ASSERT_TRUE(run_->WaitNotify("videoDecodeCompleted"));
  SleepMs(100);
  EXPECT_EQ(run_->CountNotify("seekCompleted"), 0);
  for (const Frame& frame : FramesSince(from)) EXPECT_EQ(frame.flags, 0u);
}

TEST_F(SeekTest, SeeksWhilePaused) {
  const struct {
    bool precise;
    float pos;
    int64_t landing;
  } cases[] = {{false, 0.6f, 2000}, {true, 0.6f, Landing(Target(0.6f))}, {false, 0.1f, 0}};
  run_->decoder()->Pause();
  run_->SetConsuming(true);
  SleepMs(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    const int completed = run_->CountNotify("seekCompleted");
    const size_t from = run_->Frames().size();
    run_->decoder()->Seek(c.pos, c.precise, false);
    // Paused seeks are reported, and their frame is decoded although paused.
    ASSERT_TRUE(run_->WaitNotify("seekCompleted", completed + 1));
    ASSERT_TRUE(WaitFor([&] { return FirstFlagged(from).has_value(); }));
    EXPECT_EQ(FirstFlagged(from)->pts, c.landing);
    // After the seek, reading and decoding stop again.
    SleepMs(300);
    const size_t settled = run_->Frames().size();
    SleepMs(300);
    EXPECT_EQ(run_->Frames().size(), settled);
  }
  run_->decoder()->Resume();
  ASSERT_TRUE(run_->WaitNotify("videoDecodeCompleted"));
}

TEST_F(SeekTest, RelativeSeeksFromThePlayPosition) {
  const struct { int64_t position, offset; } cases[] = {{1000, 1000}, {3000, -1000}, {2020, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    run_->decoder()->SetPlayPosition(c.position);
    const int completed = run_->CountNotify("seekCompleted");
    const size_t from = run_->Frames().size();
    run_->decoder()->Seek(Fraction(c.offset) + (c.offset > 0 ? 1e-5f : -1e-5f), true, true);
    run_->SetConsuming(true);
    // Both the video and the audio decoder answer a relative seek.
    ASSERT_TRUE(run_->WaitNotify("seekCompleted", completed + 2));
    ASSERT_TRUE(WaitFor([&] { return FirstFlagged(from).has_value(); }));
    const int64_t landing = FirstFlagged(from)->pts;
    if (c.offset > 0) {
      EXPECT_EQ(landing, Landing(c.position + c.offset));
    } else {
      EXPECT_EQ(landing, Landing(c.position + c.offset));
      EXPECT_LT(landing, c.position);
    }
    run_->SetConsuming(false);
    SleepMs(100);
  }
}

// Seeks queued before the demux thread takes any: the second replaces the first, flags too.
TEST(SeekOffsetTest, OffsetsStayExactInLongInputs) {
  const struct {
    int64_t duration_ms;
    double pos;
    bool sane;
    int64_t offset_ms;
  } cases[] = {
      {4000, 0.5, true, 2000},
      // Past 2^24 ms (4.7 h) a float offset loses milliseconds.
      {20000001, 1.0, true, 20000001},
      {36000002, 0.5, true, 18000001},
      {18000000, -0.25, true, -4500000},
      {4000, std::nan(""), false, 0},
      {4000, HUGE_VAL, false, 0},
      {4000, 1e300, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.duration_ms << " x " << c.pos);
    int64_t offset = 0;
    ASSERT_EQ(Decoder::SeekOffsetMs(c.duration_ms, c.pos, &offset), c.sane);
    if (c.sane) {
      EXPECT_EQ(offset, c.offset_ms);
    }
  }
}

// An end report is the bare text a CreateDecoder host reads; beside it the Decoder keeps the number
// of the last seek the demux thread had taken, so that the Player can tell the end of the play
// before a seek from the end of the play after it.
TEST(EndReportTest, EndReportsAreBareTextsTaggedWithTheLastSeekTaken) {
  DecoderRun run(MediaPath("short.mp4"));
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted"));
  auto last_tag = [&](const std::string& type) {
    long long tag = -1;
    for (const auto& note : run.Notes()) {
      if (decoder_test::HasType(note.text, type)) tag = note.seek;
    }
    return tag;
  };
  EXPECT_EQ(last_tag("videoDecodeCompleted"), 0);
  EXPECT_EQ(last_tag("audioDecodeCompleted"), 0);

  run.decoder()->Seek(0.0f, true, false);
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 2));
  ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted", 2));
  EXPECT_EQ(last_tag("videoDecodeCompleted"), 1);
  EXPECT_EQ(last_tag("audioDecodeCompleted"), 1);

  // Two seeks at once: the second may replace the first while it waits; the end is the second's.
  run.decoder()->Seek(0.0f, true, false);
  run.decoder()->Seek(0.5f, true, false);
  ASSERT_TRUE(WaitFor([&] { return last_tag("videoDecodeCompleted") == 3; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return last_tag("audioDecodeCompleted") == 3; }, 20000));

  // Whatever their tag, the texts are the types alone; short.mp4 has no subtitles, whose end the
  // demux thread reports at once.
  int reports = 0;
  for (const auto& note : run.Notes()) {
    for (const char* type :
         {"videoDecodeCompleted", "audioDecodeCompleted", "subTitileDecodeCompleted"}) {
      if (decoder_test::HasType(note.text, type)) {
        EXPECT_EQ(note.text, std::string("{\"type\":\"") + type + "\"}");
        ++reports;
      }
    }
  }
  EXPECT_GE(reports, 7);
}

TEST(SeekQueueTest, AWaitingSeekTakesTheNextOnesTargetAndFlags) {
  const struct {
    bool second_precise;
    int completions;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_precise);
    DecoderRun run(MediaPath("clip.mp4"), "{}", [&](IDecoder* decoder) {
      decoder->Seek(0.2f, true, false);
      decoder->Seek(0.75f, c.second_precise, false);
    });
    ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
    SleepMs(200);
    EXPECT_EQ(run.CountNotify("seekCompleted"), c.completions);
    const auto frames = run.Frames();
    ASSERT_FALSE(frames.empty());
    // Either way reading began at the second target: 3000 is a key frame.
    EXPECT_EQ(frames.front().pts, 3000);
    EXPECT_EQ(frames.front().flags, c.second_precise ? VIDEOBUFFER_FLAG_SEEK : 0u);
  }
}

TEST_F(SeekTest, SeekAfterTheEndPlaysAgain) {
  run_->SetConsuming(true);
  ASSERT_TRUE(run_->WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(run_->WaitNotify("audioDecodeCompleted"));
  const size_t from = run_->Frames().size();
  run_->decoder()->Seek(0.0f, false, false);
  ASSERT_TRUE(run_->WaitNotify("videoDecodeCompleted", 2));
  ASSERT_TRUE(run_->WaitNotify("audioDecodeCompleted", 2));
  ASSERT_TRUE(WaitFor([&] { return FramesSince(from).size() >= 99; }));
  EXPECT_EQ(FramesSince(from).front().pts, 0);
}

// The context switches the thread of this process named `name` has made of its own accord: each
// wait that ended, -1 when there is no such thread.
long long VoluntarySwitches(const std::string& name) {
  long long switches = -1;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      const std::string task = std::string("/proc/self/task/") + entry->d_name;
      std::ifstream comm(task + "/comm");
      std::string line;
      if (entry->d_name[0] == '.' || !std::getline(comm, line) || line != name) continue;
      std::ifstream status(task + "/status");
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stoll(line.substr(24));
      }
    }
    closedir(dir);
  }
  return switches;
}

// A seek whose frame the video stream never gives leaves the demux thread with a full queue for
// the rest of a pause: it then waits as it does when nothing needs it, not at the 1 ms pace of a
// seek whose decoders are busy. An audio file's cover picture is such a video stream, and there
// the audio decoder reports the seek, also while paused; a video stream that ended before the
// target answers only at the end of the input.
TEST(SeekWithoutVideoFrameTest, AFullQueueIsNotPolledAtTheSeekPace) {
  const struct {
    const char* name;
    const char* inputs;  // ffmpeg's inputs and stream options
    bool reported;       // seekCompleted while paused
  } cases[] = {
      {"cover picture",
       "-f lavfi -i sine=f=440:d=60 -f lavfi -i color=c=red:s=64x64:d=0.04 -map 0:a -map 1:v "
       "-c:a libmp3lame -c:v mjpeg -frames:v 1 -disposition:v:0 attached_pic -id3v2_version 3",
       true},
      {"video shorter than the audio",
       "-f lavfi -i sine=f=440:d=60 -f lavfi -i testsrc2=s=64x64:r=25:d=2 -map 0:a -map 1:v "
       "-c:a libmp3lame -c:v mpeg4",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvel_test::TempFolder folder;
    const std::string clip = folder.Path(std::string(c.reported ? "clip.mp3" : "clip.mkv"));
    orvel_test::CommandOutput("ffmpeg -nostdin -loglevel error -y " + std::string(c.inputs) + " '" +
                              clip + "' 2>&1");
    DecoderRun run(clip);
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    run.decoder()->Pause();
    run.decoder()->Seek(0.5f, true, false);
    if (c.reported) {
      ASSERT_TRUE(run.WaitNotify("seekCompleted"));
    }
    // By then the paused audio decoder holds its packets, and the queue fills at once.
    SleepMs(700);
    const long long before = VoluntarySwitches("demux");
    ASSERT_GE(before, 0);
    SleepMs(1000);
    const long long woken = VoluntarySwitches("demux") - before;
    // At 1 ms a second holds some 900 wake-ups; an idle wait, some 50 (fewer on a busy machine).
    EXPECT_LT(woken, 300);
  }
}

}  // namespace
