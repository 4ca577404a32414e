// The subtitle render thread through the Player on real clips (null wave device): each cue sent
// once while the video clock lies within its interval and cleared once, at speeds 1 and 2, the
// track chosen by language, hiding, seeks, the full pool, inputs without video or with bad
// subtitle streams, and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/player/player.h"
#include "player_host.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

constexpr int kPlayTimeoutMs = 40000;
constexpr int64_t kFrameMs = 40;  // the clips run at 25 fps

const std::string kClear = R"({"type":"onSubtitleInfo","info":""})";

std::string Shown(const std::string& info) {
  return R"({"type":"onSubtitleInfo","info":")" + info + R"("})";
}

// The tests' host, on the null device, with the subtitle texts and the frames' times at hand.
class SubtitleHost : public player_test::PlayerHost {
 public:
  using Text = player_test::TextRecord;

  explicit SubtitleHost(const std::string& clip, const std::string& config = "{}",
                        uint32_t speed = 100)
      : PlayerHost(OnTheNullDevice(clip), Options{config, kTakeFrames, 1, speed}) {}

  bool WaitForCompletion() { return WaitForNotify("onPlayCompleted", 1, kPlayTimeoutMs); }
  // Waits for the subtitle text `text` to have come `count` times.
  bool WaitForText(const std::string& text, int count = 1) {
    return WaitFor(
        [&] {
          int n = 0;
          for (const Text& t : Subtitles()) n += t.text == text;
          return n >= count;
        },
        kPlayTimeoutMs);
  }
  bool WaitForFramePts(int64_t pts) {
    return WaitFor(
        [&] {
          const std::vector<int64_t> frames = FramePts();
          return !frames.empty() && frames.back() >= pts;
        },
        kPlayTimeoutMs);
  }

  std::vector<Text> Subtitles() {
    std::vector<Text> subtitles;
    for (const Text& note : Notes()) {
      if (TypeOf(note.text) == "onSubtitleInfo") subtitles.push_back(note);
    }
    return subtitles;
  }
  std::vector<std::string> SubtitleTexts() {
    std::vector<std::string> texts;
    for (const Text& t : Subtitles()) texts.push_back(t.text);
    return texts;
  }
  std::vector<int64_t> FramePts() {
    std::vector<int64_t> pts;
    for (const player_test::FrameRecord& frame : Frames()) pts.push_back(frame.pts);
    return pts;
  }

 private:
  static std::string OnTheNullDevice(const std::string& clip) {
    setenv("ORVEL_WAVE_DEVICE", "null", 1);
    return orvel_test::MediaPath(clip);
  }
};

// Where the video clock stood when a text came, from the frames taken: the last frame taken
// before it is at most the clock (the clock is set after the hand-over, so one frame later at
// most), and one of the frames handed over by then (taken before it or next) has reached it.
void ExpectClockReached(const std::vector<int64_t>& frames, const SubtitleHost::Text& text,
                        int64_t at_least, int64_t at_most) {
  int64_t reached = frames.empty() ? 0 : frames.front();
  for (size_t i = 0; i < frames.size() && i < text.frames_before + 2; ++i) {
    reached = std::max(reached, frames[i]);
  }
  EXPECT_GE(reached, at_least) << text.text;
  if (text.frames_before > 0) {
    EXPECT_LE(frames[text.frames_before - 1], at_most + kFrameMs) << text.text;
  }
}

struct Cue {
  int64_t start, end;  // ms of the media
  std::string info;
};

// subs.mkv, "eng": the ASS event texts as FFmpeg's SubRip decoder writes them.
const std::vector<Cue> kEnglish = {
    {0, 800, R"(0,0,Default,,0,0,0,,Say \"hi\" \\ back)"},
    {1000, 2000, R"(1,0,Default,,0,0,0,,Line one\\NLine two)"},
    {2500, 3500, "2,0,Default,,0,0,0,,Ünïcödé ✓ 字幕"},
    {3000, 4000, "3,0,Default,,0,0,0,,Overlap"},
    {4500, 5500, "4,0,Default,,0,0,0,,Last"},
};

class SubtitleSpeedTest : public testing::TestWithParam<uint32_t> {};

// At speed 2 the times are halved on both sides (the clock and the subtitles), so each cue still
// shows while the frames' own times lie within it, in half the wall time.
TEST_P(SubtitleSpeedTest, EachCueIsSentOnceWithinItsIntervalAndClearedOnce) {
  SubtitleHost host("subs.mkv", "{}", GetParam());
  ASSERT_TRUE(host.WaitForCompletion());
  const std::vector<SubtitleHost::Text> texts = host.Subtitles();
  const std::vector<int64_t> frames = host.FramePts();
  host.Release();
  ASSERT_EQ(texts.size(), kEnglish.size() * 2);
  for (size_t i = 0; i < kEnglish.size(); ++i) {
    SCOPED_TRACE(kEnglish[i].info);
    const SubtitleHost::Text& shown = texts[2 * i];
    const SubtitleHost::Text& cleared = texts[2 * i + 1];
    EXPECT_EQ(shown.text, Shown(kEnglish[i].info));
    EXPECT_EQ(cleared.text, kClear);
    // The overlapping cue is taken only once the one before it has expired.
    const int64_t start = i > 0 ? std::max(kEnglish[i].start, kEnglish[i - 1].end) : 0;
    ExpectClockReached(frames, shown, start, kEnglish[i].end);
    ExpectClockReached(frames, cleared, kEnglish[i].end + 1, INT64_MAX / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SubtitleSpeedTest, testing::Values(100u, 200u),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

TEST(PlayerSubtitleTest, TrackChosenByExactLanguage) {
  const struct {
    const char* language;
    const char* first;  // null: no subtitle at all
  } cases[] = {{"eng", R"(0,0,Default,,0,0,0,,Say \"hi\" \\ back)"},
               {"fra", "0,0,Default,,0,0,0,,Un 1"},
               {"", R"(0,0,Default,,0,0,0,,Say \"hi\" \\ back)"},
               {"en", nullptr},
               {"deu", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SubtitleHost host("subs.mkv",
                      std::string("{\"subtitle_track_language\":\"") + c.language + "\"}");
    ASSERT_TRUE(host.WaitForFramePts(1200));
    const std::vector<std::string> texts = host.SubtitleTexts();
    if (c.first == nullptr) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.front(), Shown(c.first));
    }
  }
}

// Hidden and shown again within the interval of the cue showing: cleared once at the hide, not
// sent again at the show, and cleared again at its end as a showing cue is.
TEST(PlayerSubtitleTest, HideAndShowWithinAnIntervalSendsNothingAgain) {
  SubtitleHost host("subs.mkv");
  ASSERT_TRUE(host.WaitForText(Shown(kEnglish[1].info)));
  host.player()->ShowSubtitle(false);
  ASSERT_TRUE(host.WaitForText(kClear, 2));
  host.player()->ShowSubtitle(true);
  ASSERT_TRUE(host.WaitForText(Shown(kEnglish[2].info)));
  const std::vector<std::string> texts = host.SubtitleTexts();
  const std::vector<std::string> expected = {Shown(kEnglish[0].info),
                                             kClear,
                                             Shown(kEnglish[1].info),
                                             kClear,
                                             kClear,  // its end
                                             Shown(kEnglish[2].info)};
  EXPECT_EQ(texts, expected);
}

// A seek clears at once, sends nothing for 100 ms, then shows the cue at the video clock of the
// target, forwards and backwards.
TEST(PlayerSubtitleTest, SeekClearsAtOnceThenShowsTheCueOfTheTarget) {
  const struct {
    const char* name;
    size_t showing;  // the cue shown when the seek is made
    float position;
    size_t target_cue;
  } cases[] = {{"forwards", 1, 0.75f, 4}, {"backwards", 3, 1.0f / 6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubtitleHost host("subs.mkv");
    ASSERT_TRUE(host.WaitForText(Shown(kEnglish[c.showing].info)));
    const size_t before = host.Subtitles().size();
    host.player()->Seek(c.position, true, false);
    ASSERT_TRUE(
        host.WaitFor([&] { return host.Subtitles().size() >= before + 2; }, kPlayTimeoutMs));
    const std::vector<SubtitleHost::Text> texts = host.Subtitles();
    EXPECT_EQ(texts[before].text, kClear);
    // 100 ms of nothing after the clear; seen from the host, whose own wake-up after the clear
    // may come late on a busy machine, at least half of them.
    EXPECT_GE(texts[before + 1].at_ms - texts[before].at_ms, 50);
    // The decoder's flush starts its ReadOrder count again.
    EXPECT_EQ(texts[before + 1].text, Shown("0" + kEnglish[c.target_cue].info.substr(1)));
  }
}

// 20 cues decoded at once: ten wait in the pool (and one more in the render thread's hand, if it
// took the first in time); the rest are dropped, and the shown ones are the first in order.
TEST(PlayerSubtitleTest, SubtitlesBeyondThePoolAreDropped) {
  SubtitleHost host("subs.mkv", R"({"subtitle_track_language":"fra"})");
  ASSERT_TRUE(host.WaitForCompletion());
  std::vector<std::string> shown;
  for (const std::string& text : host.SubtitleTexts()) {
    if (text != kClear) shown.push_back(text);
  }
  ASSERT_GE(shown.size(), 10u);
  ASSERT_LE(shown.size(), 11u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i],
              Shown(std::to_string(i) + ",0,Default,,0,0,0,,Un " + std::to_string(i + 1)));
  }
}

// Without video the video clock stays at 0: only the cue that spans 0 shows, and stays.
TEST(PlayerSubtitleTest, WithoutVideoOnlyTheCueAtZeroShows) {
  SubtitleHost host("subs_audio.mkv");
  ASSERT_TRUE(host.WaitForCompletion());
  EXPECT_EQ(host.SubtitleTexts(), std::vector<std::string>{Shown(kEnglish[0].info)});
}

// A cue that is no text is dropped (it still takes its ReadOrder); a codec nothing decodes leaves
// the playback without subtitles.
TEST(PlayerSubtitleTest, BadSubtitleStreamsLeaveThePlaybackAlone) {
  const struct {
    const char* clip;
    std::vector<std::string> texts;
  } cases[] = {{"subs_garbage.mkv", {Shown("1,0,Default,,0,0,0,,After"), kClear}},
               {"subs_nocodec.mkv", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    SubtitleHost host(c.clip);
    ASSERT_TRUE(host.WaitForCompletion());
    EXPECT_EQ(host.SubtitleTexts(), c.texts);
    EXPECT_GT(host.FramePts().size(), 50u);
  }
}

// Subtitles waiting in the pool and the one in the render thread's hand, shown or not, are freed
// when the Player stops (the sanitizer build's leak check).
TEST(PlayerSubtitleTest, StopFreesTheSubtitlesWaitingAndInHand) {
  for (const char* language : {"eng", "fra"}) {
    SCOPED_TRACE(language);
    {
      SubtitleHost host("subs.mkv",
                        std::string("{\"subtitle_track_language\":\"") + language + "\"}");
      ASSERT_TRUE(host.WaitFor([&] { return !host.Subtitles().empty(); }, kPlayTimeoutMs));
    }
    {
      SubtitleHost host("subs.mkv",
                        std::string("{\"subtitle_track_language\":\"") + language + "\"}");
      ASSERT_TRUE(host.WaitForFramePts(100));
      host.player()->Seek(0.5f, true, false);
    }
  }
}

}  // namespace
