// PlayerSubtitleTimer driven by a clock of the test's: when a subtitle is sent and cleared under
// speed, hiding, seeks and overlaps, what the text holds, and who frees what.
#include "engine/player/player_subtitle_timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "engine/buffers/buffer_pool.h"
#include "engine/buffers/subtitle_bufer.h"
#include "engine/player/player.h"

namespace {

// The subtitle side of a Decoder: its pool of ten buffers.
class SubtitleSource final : public IDecoder {
 public:
  SubtitleSource() {
    for (int i = 0; i < 10; ++i) pool_.PushFree(new SubtitleBufer);
  }

  // A decoded subtitle at `pts` ms, shown for `end_display_ms`; `ass` null makes a bitmap one.
  void Add(int64_t pts, uint32_t end_display_ms, const char* ass, int32_t got_subtitle = 1) {
    SubtitleFrame frame;
    frame.result = 0;
    frame.got_subtitle = got_subtitle;
    frame.subtitle.pts = pts * 1000;
    frame.subtitle.end_display_time = end_display_ms;
    frame.subtitle.num_rects = 1;
    frame.subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    frame.subtitle.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    frame.subtitle.rects[0]->type = ass != nullptr ? SUBTITLE_ASS : SUBTITLE_BITMAP;
    if (ass != nullptr) frame.subtitle.rects[0]->ass = av_strdup(ass);
    SubtitleBufer* buffer = pool_.GetWritable();
    ASSERT_NE(buffer, nullptr);
    buffer->Fill(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), pts, end_display_ms);
    pool_.PushReady(buffer);
  }

  void AddEmptyBuffer() { pool_.PushReady(pool_.GetWritable()); }

  size_t FreeCount() { return pool_.FreeCount(); }

  IDecoderSubtitleBuffer* GetSubtitleBuffer(IDecoderSubtitleBuffer** out) override {
    SubtitleBufer* buffer = pool_.PopReady();
    if (out != nullptr) *out = buffer;
    return buffer;
  }
  void ReleaseSubtitleBuffer(IDecoderSubtitleBuffer* buffer) override {
    pool_.PushFree(static_cast<SubtitleBufer*>(buffer));
  }

  bool Init() override { return true; }
  IDecoderAudioBuffer* GetAudioBuffer(IDecoderAudioBuffer** /*out*/) override { return nullptr; }
  IDecoderVideoBuffer* GetVideoBuffer(IDecoderVideoBuffer** /*out*/) override { return nullptr; }
  void ReleaseAudioBuffer(IDecoderAudioBuffer* /*buffer*/) override {}
  void ReleaseVideoBuffer(IDecoderVideoBuffer* /*buffer*/) override {}
  void GetNotify(IDecoderStringBuffer** out) override { *out = nullptr; }
  void Seek(float /*pos*/, bool /*precise*/, bool /*relative*/) override {}
  void SetPlayPosition(int64_t /*ms*/) override {}
  void Pause() override {}
  void Resume() override {}
  void Release() override {}

 private:
  BufferPool<SubtitleBufer> pool_{false};
};

const std::string kClear = R"({"type":"onSubtitleInfo","info":""})";

std::string Shown(const std::string& ass) {
  return R"({"type":"onSubtitleInfo","info":")" + ass + R"("})";
}

// One step of a case: commands, then passes at `clock` until the timer wants to sleep (or for
// one pass after a reset); the texts sent meanwhile.
struct Step {
  int64_t clock;
  std::vector<std::pair<uint32_t, uint32_t>> commands;
  std::vector<std::string> sent;
};

struct Cue {
  int64_t pts;
  uint32_t end_display_ms;
  const char* ass;
};

struct TimerCase {
  const char* name;
  std::vector<Cue> cues;
  std::vector<Step> steps;
  uint32_t speed = 100;
};

class PlayerSubtitleTimerTest : public testing::TestWithParam<TimerCase> {};

TEST_P(PlayerSubtitleTimerTest, SendsAndClearsByTheVideoClock) {
  const TimerCase& c = GetParam();
  SubtitleSource source;
  std::vector<std::string> sent;
  PlayerSubtitleTimer timer(&source, [&](const std::string& text) { sent.push_back(text); });
  if (c.speed != 100) timer.Command(PLAYERCMD_SETSPEED, c.speed);
  for (const Cue& cue : c.cues) source.Add(cue.pts, cue.end_display_ms, cue.ass);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " at clock " << step.clock);
    sent.clear();
    for (const auto& [cmd, value] : step.commands) timer.Command(cmd, value);
    // Passes that ask for no sleep run on at once, as the thread does; a handful is plenty.
    for (int pass = 0; pass < 8; ++pass) {
      if (timer.Pass(step.clock) > 0) break;
    }
    EXPECT_EQ(sent, step.sent);
  }
}

constexpr auto kHide = std::make_pair(PLAYERCMD_SHOWSUBTITLE, 0u);
constexpr auto kShow = std::make_pair(PLAYERCMD_SHOWSUBTITLE, 1u);
constexpr auto kReset = std::make_pair(PLAYERCMD_RESETSUBTITLE, 0u);

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSubtitleTimerTest,
    testing::Values(
        // Shown while the scaled clock lies within 10000..13000 / 2 = 5000..6500.
        TimerCase{"speed200",
                  {{10000, 3000, "A"}},
                  {{4999, {}, {}},
                   {5000, {}, {Shown("A")}},
                   {6000, {}, {}},
                   {6500, {}, {}},
                   {6501, {}, {kClear}},
                   {7000, {}, {}}},
                  200},
        TimerCase{"speed100",
                  {{10000, 3000, "A"}},
                  {{5000, {}, {}}, {10000, {}, {Shown("A")}}, {13001, {}, {kClear}}}},
        // A seek while shown: the clear at once, then a pass that only sleeps.
        TimerCase{"seek_while_shown",
                  {{0, 1000, "A"}, {2000, 1000, "B"}},
                  {{500, {}, {Shown("A")}}, {500, {kReset}, {kClear}}, {2500, {}, {Shown("B")}}}},
        TimerCase{"seek_with_nothing_shown", {}, {{0, {kReset}, {kClear}}, {0, {}, {}}}},
        // Hidden while shown: cleared; shown again within the interval: not sent again.
        TimerCase{"hide_and_show_within",
                  {{0, 2000, "A"}},
                  {{100, {}, {Shown("A")}},
                   {200, {kHide}, {kClear}},
                   {300, {kShow}, {}},
                   {2001, {}, {kClear}}}},
        // Hidden before its start: never sent, never cleared.
        TimerCase{"hidden_throughout",
                  {{1000, 1000, "A"}},
                  {{0, {kHide}, {}}, {1500, {}, {}}, {2500, {}, {}}}},
        // The second of two overlapping subtitles is taken once the first has expired, and is
        // sent while the clock is still within its own interval.
        TimerCase{
            "overlapping",
            {{0, 1000, "A"}, {500, 1000, "B"}},
            {{600, {}, {Shown("A")}}, {1001, {}, {kClear, Shown("B")}}, {1501, {}, {kClear}}}},
        // Its interval already passed when it is taken: dropped unsent.
        TimerCase{"already_past", {{0, 100, "A"}}, {{500, {}, {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerSubtitleTimerTextTest, InfoIsTheFirstRectanglesAssTextEscaped) {
  const struct {
    const char* ass;  // null: a bitmap rectangle
    const char* info;
  } cases[] = {
      {"0,0,Default,,0,0,0,,Hello", "0,0,Default,,0,0,0,,Hello"},
      {"0,0,Default,,0,0,0,,Say \"hi\" \\ back", "0,0,Default,,0,0,0,,Say \\\"hi\\\" \\\\ back"},
      {"1,0,Default,,0,0,0,,Line one\\NLine two", "1,0,Default,,0,0,0,,Line one\\\\NLine two"},
      {"2,0,Default,,0,0,0,,Tab\there\nnew", "2,0,Default,,0,0,0,,Tab\\there\\nnew"},
      {"0,0,Default,,0,0,0,,Ünïcödé ✓ 字幕", "0,0,Default,,0,0,0,,Ünïcödé ✓ 字幕"},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    SubtitleSource source;
    std::vector<std::string> sent;
    PlayerSubtitleTimer timer(&source, [&](const std::string& text) { sent.push_back(text); });
    source.Add(0, 1000, c.ass);
    while (timer.Pass(0) == 0 && sent.empty()) {
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Shown(c.info));
  }
  AVSubtitle none{};
  EXPECT_EQ(PlayerSubtitleTimer::InfoText(none), kClear);
}

TEST(PlayerSubtitleTimerTextTest, BuffersWithoutASubtitleAreGivenBackUnsent) {
  SubtitleSource source;
  std::vector<std::string> sent;
  PlayerSubtitleTimer timer(&source, [&](const std::string& text) { sent.push_back(text); });
  source.AddEmptyBuffer();
  source.Add(0, 1000, "A", /*got_subtitle=*/0);  // decoded to nothing: timed, never sent
  for (int pass = 0; pass < 8; ++pass) timer.Pass(500);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(source.FreeCount(), 9u);  // the empty one back, the other in hand
  timer.Pass(1001);
  EXPECT_EQ(source.FreeCount(), 10u);
}

// The subtitle in hand (shown or not) is freed with the timer and its buffer given back; the
// sanitizer build's leak check sees the rectangles.
TEST(PlayerSubtitleTimerTextTest, EndFreesTheSubtitleInHand) {
  for (const int64_t clock : {0, 500}) {
    SCOPED_TRACE(clock);
    SubtitleSource source;
    {
      PlayerSubtitleTimer timer(&source, [](const std::string&) {});
      source.Add(100, 1000, "A");
      timer.Pass(clock);
      EXPECT_EQ(source.FreeCount(), 9u);
    }
    EXPECT_EQ(source.FreeCount(), 10u);
  }
}

}  // namespace
