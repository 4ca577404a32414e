// The subtitle decode thread on real clips: what each stored subtitle holds, the stream chosen by
// language, seeks in both time bases, the full pool, relative seeks and bad subtitle streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder_harness.h"
#include "engine/buffers/subtitle_bufer.h"
#include "engine/buffers/subtitle_frame.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using decoder_test::DecoderRun;
using orvel_test::MediaPath;

struct Cue {
  int64_t pts;
  uint32_t duration;
  std::string text;  // the first rectangle's ASS text after its eight fields
};

// The ASS event text without its ReadOrder, Layer, Style, Name, margins and Effect.
std::string EventText(const char* ass) {
  if (ass == nullptr) return "";
  const char* text = ass;
  for (int field = 0; field < 8 && text != nullptr; ++field) {
    text = std::strchr(text, ',');
    if (text != nullptr) ++text;
  }
  return text != nullptr ? text : "";
}

// Takes every stored subtitle as the render thread does: the record is the taker's to free.
std::vector<Cue> TakeSubtitles(IDecoder* decoder) {
  std::vector<Cue> cues;
  while (IDecoderSubtitleBuffer* buffer = decoder->GetSubtitleBuffer(nullptr)) {
    EXPECT_EQ(buffer->GetSize(), sizeof(SubtitleFrame));
    SubtitleFrame frame;
    std::memcpy(static_cast<void*>(&frame), buffer->GetData(), sizeof(frame));
    EXPECT_EQ(frame.got_subtitle, 1);
    EXPECT_EQ(frame.subtitle.num_rects, 1u);
    cues.push_back({buffer->GetPts(), static_cast<SubtitleBufer*>(buffer)->duration(),
                    frame.subtitle.num_rects > 0 ? EventText(frame.subtitle.rects[0]->ass) : ""});
    frame.Free();
    decoder->ReleaseSubtitleBuffer(buffer);
  }
  return cues;
}

// Plays to the end of the input; the video and audio are taken, the subtitles left in the pool.
void PlayToTheEnd(DecoderRun& run, bool video = true) {
  if (video) {
    ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  }
  ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted"));
}

const std::vector<Cue> kEnglishCues = {
    {0, 800, "Say \"hi\" \\ back"}, {1000, 1000, "Line one\\NLine two"},
    {2500, 1000, "Ünïcödé ✓ 字幕"}, {3000, 1000, "Overlap"},
    {4500, 1000, "Last"},
};

void ExpectCues(const std::vector<Cue>& got, const std::vector<Cue>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].pts, expected[i].pts);
    EXPECT_EQ(got[i].duration, expected[i].duration);
    EXPECT_EQ(got[i].text, expected[i].text);
  }
}

struct ClipCase {
  const char* name;
  const char* clip;
  std::vector<Cue> cues;
};

void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }

class SubtitleClipTest : public testing::TestWithParam<ClipCase> {};

TEST_P(SubtitleClipTest, StoresEachCueWithItsTimeDurationAndText) {
  DecoderRun run(MediaPath(GetParam().clip));
  PlayToTheEnd(run);
  ASSERT_TRUE(run.WaitNotify("subTitileDecodeCompleted"));
  ExpectCues(TakeSubtitles(run.decoder()), GetParam().cues);
}

// The first subtitle stored after a precise seek is the first at or after the target, in a
// stream counted in ms (mkv) and in one counted in us (mp4): the target is never compared with
// a pts in another unit. With video, the video decoder alone reports the seek.
TEST_P(SubtitleClipTest, PreciseSeekDropsTheCuesBeforeItsTarget) {
  DecoderRun run(MediaPath(GetParam().clip));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  // 2700 ms: the input resumes at the key frame at 2000, before the cue at 2500.
  run.decoder()->Seek(0.45f, true, false);
  ASSERT_TRUE(run.WaitNotify("seekCompleted"));
  PlayToTheEnd(run);
  ASSERT_TRUE(
      orvel_test::WaitFor([&] { return run.CountNotify("subTitileDecodeCompleted") >= 1; }));
  const std::vector<Cue> cues = TakeSubtitles(run.decoder());
  ASSERT_FALSE(cues.empty());
  EXPECT_EQ(cues.front().pts, 3000);
  EXPECT_EQ(cues.front().text, "Overlap");
  EXPECT_EQ(cues.back().text, "Last");
  EXPECT_EQ(run.CountNotify("seekCompleted"), 1);
}

std::vector<Cue> WithDuration(std::vector<Cue> cues, size_t index, uint32_t duration) {
  cues[index].duration = duration;
  return cues;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, SubtitleClipTest,
    testing::Values(ClipCase{"mkv", "subs.mkv", kEnglishCues},
                    // mov_text cuts the first of two overlapping cues short; its empty samples
                    // between cues decode to nothing and are dropped.
                    ClipCase{"mp4", "subs.mp4", WithDuration(kEnglishCues, 2, 500)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderSubtitleTest, StreamChosenByExactLanguage) {
  const struct {
    const char* language;
    const char* first_text;  // null: no subtitle stream chosen
    size_t count;
  } cases[] = {{"eng", "Say \"hi\" \\ back", 5},
               {"fra", "Un 1", 10},
               {"", "Say \"hi\" \\ back", 5},
               {"en", nullptr, 0},
               {"deu", nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    DecoderRun run(MediaPath("subs.mkv"),
                   std::string("{\"subtitle_track_language\":\"") + c.language + "\"}");
    PlayToTheEnd(run);
    ASSERT_TRUE(run.WaitNotify("subTitileDecodeCompleted"));
    const std::vector<Cue> cues = TakeSubtitles(run.decoder());
    ASSERT_EQ(cues.size(), c.count);
    if (c.first_text != nullptr) {
      EXPECT_EQ(cues.front().text, c.first_text);
    } else {
      // Without a stream the end is reported at once, before the preparation.
      EXPECT_LT(run.NotifySequence("subTitileDecodeCompleted"),
                run.NotifySequence("onPlayPrepare"));
    }
  }
}

// 20 cues and nobody taking them: the first ten wait in the pool, the rest are dropped (and
// freed) while decoding goes on to the end.
TEST(DecoderSubtitleTest, WithEveryBufferWaitingLaterSubtitlesAreDropped) {
  DecoderRun run(MediaPath("subs.mkv"), "{\"subtitle_track_language\":\"fra\"}");
  PlayToTheEnd(run);
  ASSERT_TRUE(run.WaitNotify("subTitileDecodeCompleted"));
  const std::vector<Cue> cues = TakeSubtitles(run.decoder());
  ASSERT_EQ(cues.size(), 10u);
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].pts, static_cast<int64_t>(i) * 300);
    EXPECT_EQ(cues[i].text, "Un " + std::to_string(i + 1));
  }
}

// Subtitles still waiting when the decoder stops are freed with the pool (the leak check of the
// sanitizer build sees to it), whatever state the stop finds.
TEST(DecoderSubtitleTest, ReleaseFreesTheWaitingSubtitles) {
  for (const char* clip : {"subs.mkv", "subs.mp4", "subs_audio.mkv"}) {
    SCOPED_TRACE(clip);
    DecoderRun run(MediaPath(clip), "{\"subtitle_track_language\":\"fra\"}");
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    run.Release();
  }
}

// A relative seek leaves no subtitle of the old position in the pool: the subtitle decoder takes
// every target as absolute, so it cannot sort them out at the target and empties its pool.
TEST(DecoderSubtitleTest, RelativeSeekEmptiesThePoolOfTheOldPosition) {
  DecoderRun run(MediaPath("subs.mkv"), "{\"subtitle_track_language\":\"fra\"}");
  run.SetReportPosition(true);
  PlayToTheEnd(run);  // the pool holds the first ten cues, the position is near the end
  ASSERT_TRUE(run.WaitNotify("subTitileDecodeCompleted"));
  run.decoder()->Seek(-0.25f, true, true);  // 1500 ms back from the last frame
  ASSERT_TRUE(run.WaitNotify("seekCompleted"));
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 2));
  ASSERT_TRUE(run.WaitNotify("subTitileDecodeCompleted", 2));
  const std::vector<Cue> cues = TakeSubtitles(run.decoder());
  ASSERT_FALSE(cues.empty());
  EXPECT_GE(cues.front().pts, 3000);
  EXPECT_EQ(cues.back().text, "Un 20");
}

// Without video the subtitle decoder reports a seek too, when its first subtitle at or after the
// target arrives; the audio decoder reports it as well.
TEST(DecoderSubtitleTest, WithoutVideoTheSubtitleDecoderReportsTheSeek) {
  DecoderRun run(MediaPath("subs_audio.mkv"));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  run.decoder()->Seek(0.45f, true, false);
  ASSERT_TRUE(run.WaitNotify("seekCompleted", 2));
  PlayToTheEnd(run, /*video=*/false);
  ASSERT_TRUE(
      orvel_test::WaitFor([&] { return run.CountNotify("subTitileDecodeCompleted") >= 1; }));
  const std::vector<Cue> cues = TakeSubtitles(run.decoder());
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues.front().pts, 3000);
}

TEST(DecoderSubtitleTest, BadSubtitleStreamsLeaveThePlaybackAlone) {
  // A cue whose bytes are no text is dropped silently; the next one is stored.
  {
    DecoderRun run(MediaPath("subs_garbage.mkv"));
    PlayToTheEnd(run);
    ASSERT_TRUE(run.WaitNotify("subTitileDecodeCompleted"));
    ExpectCues(TakeSubtitles(run.decoder()), {{1000, 1000, "After"}});
  }
  // A subtitle codec that nothing decodes: the thread ends at once, video and audio play on,
  // and nothing is reported about subtitles.
  {
    DecoderRun run(MediaPath("subs_nocodec.mkv"));
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    PlayToTheEnd(run);
    for (const decoder_test::Note& note : run.Notes()) {
      if (decoder_test::HasType(note.text, "onPlayPrepare")) {
        EXPECT_EQ(decoder_test::NumberIn(note.text, "code"), 0);
      }
    }
    EXPECT_EQ(run.CountNotify("subTitileDecodeCompleted"), 0);
    EXPECT_TRUE(TakeSubtitles(run.decoder()).empty());
  }
}

}  // namespace
