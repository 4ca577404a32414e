// Decoder: playing real clips to their end, the configuration document, stream choice by
// language, the notification list, pause and resume, and release in every state.
#include "engine/decoder/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "decoder_harness.h"
#include "decoder_test_peer.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using decoder_test::DecoderRun;
using decoder_test::NumberIn;
using orvel_test::MediaPath;

struct ClipCase {
  const char* name;
  bool audio, video;
  uint32_t width, height, rate;
  int fps;
  int duration_ms;
  int audio_ms;  // audio the file holds
};

// Cases print as their names, so test listings stay stable and readable.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class DecoderClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(DecoderClipTest, PlaysToTheEnd) {
  const ClipCase& clip = GetParam();
  DecoderRun run(MediaPath(clip.name));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted"));
  // The end reports come when the last frame and block are in the pools, which the consumer
  // empties a little later on a busy machine.
  auto audio_seconds = [&] {
    double seconds = 0;
    for (const auto& block : run.Blocks()) seconds += block.size / 4.0 / block.rate;
    return seconds;
  };
  ASSERT_TRUE(orvel_test::WaitFor([&] {
    const auto frames = run.Frames();
    const bool video_taken =
        !clip.video || frames.size() + 1 >= static_cast<size_t>(clip.duration_ms * clip.fps / 1000);
    return video_taken && (!clip.audio || audio_seconds() >= clip.audio_ms / 1000.0 - 0.05);
  }));

  const int prepare = run.NotifySequence("onPlayPrepare");
  std::string prepared;
  for (const auto& note : run.Notes()) {
    if (note.sequence == prepare) prepared = note.text;
  }
  EXPECT_EQ(NumberIn(prepared, "code"), 0) << prepared;
  EXPECT_NEAR(NumberIn(prepared, "duration"), clip.duration_ms, 150) << prepared;
  EXPECT_EQ(NumberIn(prepared, "hasAudioStream"), clip.audio ? 1 : 0);
  EXPECT_EQ(NumberIn(prepared, "hasVideoStream"), clip.video ? 1 : 0);
  EXPECT_EQ(run.CountNotify("onPlayPrepare"), 1);

  const auto frames = run.Frames();
  if (clip.video) {
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(frames.front().sequence, prepare) << "a frame came before onPlayPrepare";
    EXPECT_NEAR(static_cast<double>(frames.size()), clip.duration_ms / 1000.0 * clip.fps, 2.0);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].type, VIDEOBUFFER_TYPE_YUV420P);
      EXPECT_EQ(frames[i].width, clip.width);
      EXPECT_EQ(frames[i].height, clip.height);
      EXPECT_EQ(frames[i].flags, 0u);
      if (i > 0) {
        EXPECT_GT(frames[i].pts, frames[i - 1].pts) << i;
      }
    }
  } else {
    EXPECT_TRUE(frames.empty());
    EXPECT_LT(run.NotifySequence("videoDecodeCompleted"), prepare);
  }

  const auto blocks = run.Blocks();
  if (clip.audio) {
    ASSERT_FALSE(blocks.empty());
    for (const auto& block : blocks) {
      EXPECT_EQ(block.rate, clip.rate);
      EXPECT_EQ(block.size % 4, 0u);
    }
    // Drained to the last frame: nothing of the end is lost.
    EXPECT_NEAR(audio_seconds(), clip.audio_ms / 1000.0, 0.05);
  } else {
    EXPECT_TRUE(blocks.empty());
  }
  EXPECT_EQ(run.CountNotify("subTitileDecodeCompleted"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, DecoderClipTest,
    ::testing::Values(ClipCase{"clip.mp4", true, true, 320, 240, 44100, 25, 4000, 4000},
                      // Cut to its subtitles' 3 s by -shortest.
                      ClipCase{"clip.mkv", true, true, 320, 240, 48000, 25, 3000, 2090},
                      ClipCase{"clip.ts", true, true, 320, 240, 48000, 25, 4000, 4000},
                      ClipCase{"audio_only.m4a", true, false, 0, 0, 44100, 0, 4000, 4000},
                      // A video stream that appears while the input is read is left alone (the
                      // audio of its one second does not decode, for ffmpeg either).
                      ClipCase{"late_stream.ts", true, false, 0, 0, 48000, 0, 17950, 17088},
                      ClipCase{"video_only.mp4", false, true, 320, 240, 0, 25, 4000, 0},
                      // libx264 rounds 321 x 241 down to even sizes.
                      ClipCase{"odd_10fps.mp4", true, true, 320, 240, 44100, 10, 4000, 4000},
                      // Odd sizes kept (FFV1): chroma planes of (n + 1) / 2.
                      ClipCase{"odd_size.mkv", false, true, 321, 241, 0, 25, 1000, 0},
                      // 4:4:4 goes through the scaler; a 90 degree display matrix swaps sizes.
                      ClipCase{"rotated_444.mp4", false, true, 240, 320, 0, 25, 1000, 0}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The first frame's luma as the decoder hands it over and as the ffmpeg command shows it (which
// applies the display matrix itself): the rotation must turn the same way.
TEST(DecoderTest, RotationTurnsAsTheDisplayMatrixSays) {
  const std::string clip = MediaPath("rotated_444.mp4");
  IDecoder* decoder = CreateDecoder(clip.c_str(), "{}");
  decoder->Init();
  IDecoderVideoBuffer* frame = nullptr;
  ASSERT_TRUE(orvel_test::WaitFor([&] { return decoder->GetVideoBuffer(&frame) != nullptr; }));
  uint8_t* planes[3];
  uint32_t strides[3], width, height, reserved;
  frame->GetPlanes(planes, strides, &width, &height, &reserved);
  std::vector<uint8_t> ours;
  for (uint32_t row = 0; row < height; ++row) {
    ours.insert(ours.end(), planes[0] + size_t{row} * strides[0],
                planes[0] + size_t{row} * strides[0] + width);
  }
  decoder->ReleaseVideoBuffer(frame);
  decoder->Release();

  FILE* pipe = popen(("ffmpeg -nostdin -loglevel error -i '" + clip +
                      "' -frames:v 1 -f rawvideo -pix_fmt yuv420p -")
                         .c_str(),
                     "r");
  ASSERT_NE(pipe, nullptr);
  // Its luma plane comes first; the sizes match only when both turned the frame.
  std::vector<uint8_t> theirs(ours.size() * 2);
  const size_t read = fread(theirs.data(), 1, theirs.size(), pipe);
  pclose(pipe);
  ASSERT_EQ(read, ours.size() * 3 / 2) << "sizes differ";
  double difference = 0;
  for (size_t i = 0; i < ours.size(); ++i) difference += std::abs(ours[i] - theirs[i]);
  // The other way round gives about 100.
  EXPECT_LT(difference / static_cast<double>(ours.size()), 2.0);
}

TEST(DecoderTest, AudioStreamChosenByLanguage) {
  // clip.mkv: audio 1 "eng" at 44.1 kHz, audio 2 "fra" at 48 kHz.
  const struct {
    const char* language;
    bool has_audio;
    uint32_t rate;
  } cases[] = {{"eng", true, 44100}, {"fra", true, 48000}, {"", true, 48000}, {"deu", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    DecoderRun run(MediaPath("clip.mkv"),
                   std::string("{\"audio_track_language\":\"") + c.language + "\"}");
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted"));
    std::string text;
    for (const auto& note : run.Notes()) {
      if (decoder_test::HasType(note.text, "onPlayPrepare")) text = note.text;
    }
    EXPECT_EQ(NumberIn(text, "code"), 0);
    EXPECT_EQ(NumberIn(text, "hasAudioStream"), c.has_audio ? 1 : 0);
    EXPECT_EQ(NumberIn(text, "hasVideoStream"), 1);
    if (c.has_audio) {
      ASSERT_TRUE(orvel_test::WaitFor([&] { return !run.Blocks().empty(); }));
      EXPECT_EQ(run.Blocks().front().rate, c.rate);
    }
  }
}

TEST(DecoderTest, ConfigurationDocument) {
  const struct {
    const char* config;
    bool hard_decode, record;
    const char* device;
    const char* user_agent;
  } cases[] = {
      {"{\"init_status\":\"{\\\"hard_decode\\\":1,\\\"adapter_index\\\":1}\"}", true, false, "1",
       ""},
      {"{\"init_status\":\"{\\\"hard_decode\\\":2}\"}", false, false, "0", ""},
      {"{\"INIT_STATUS\":\"{\\\"HARD_DECODE\\\":1}\",\"User_Agent\":\"ua/1\"}", true, false, "0",
       "ua/1"},
      {"{\"init_status\":{\"hard_decode\":1},\"user_agent\":5}", false, false, "0", ""},
      {"{\"enable_stream_record\":2}", false, true, "0", ""},
      {"not json", false, false, "0", ""},
      {"{\"init_status\":\"not json\"}", false, false, "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto* decoder = static_cast<Decoder*>(CreateDecoder("x", c.config));
    DecoderTestPeer peer(decoder);
    EXPECT_EQ(peer.hard_decode(), c.hard_decode);
    // Both hardware paths are allowed wherever hardware decoding is asked for.
    EXPECT_EQ(peer.d3d11va(), c.hard_decode);
    EXPECT_EQ(peer.dxva2(), c.hard_decode);
    EXPECT_EQ(peer.record(), c.record);
    EXPECT_EQ(peer.device(), c.device);
    EXPECT_EQ(peer.user_agent(), c.user_agent);
    decoder->Release();
  }
}

TEST(DecoderTest, RequestHeadersAreLoggedByLengthOnly) {
  orvel_test::TempFolder folder;
  const std::string log = folder.Path("decoder.log");
  TraceOpen(MultiByteToWide(CP_UTF8, log), 0, "1");
  IDecoder* decoder = CreateDecoder(
      "x", "{\"headers\":\"Cookie: secret-token\\r\\n\",\"user_agent\":\"ua-visible\"}");
  decoder->Release();
  // A document that does not parse is shown by its length only: it may hold headers too.
  decoder = CreateDecoder("x", "{\"headers\":\"Cookie: other-secret\"");
  decoder->Release();
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("decoder config = ") == std::string::npos) {
    GTEST_SKIP() << "the trace log was opened elsewhere in this process";
  }
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_NE(text.find("(22 bytes)"), std::string::npos);
  EXPECT_NE(text.find("ua-visible"), std::string::npos);
  EXPECT_EQ(text.find("other-secret"), std::string::npos);
  EXPECT_NE(text.find("decoder config = (not JSON, 33 bytes)"), std::string::npos);
}

TEST(DecoderTest, NotificationListKeepsTheNewest501) {
  IDecoder* decoder = CreateDecoder("x", "{}");
  auto* engine = static_cast<Decoder*>(decoder);
  for (int i = 0; i < 502; ++i) engine->PushNotify(std::to_string(i).c_str());
  std::vector<std::string> texts;
  for (IDecoderStringBuffer* text = nullptr; decoder->GetNotify(&text), text != nullptr;) {
    texts.push_back(text->GetText());
    text->Release();
  }
  ASSERT_EQ(texts.size(), 501u);
  EXPECT_EQ(texts.front(), "1");
  EXPECT_EQ(texts.back(), "501");
  // Texts still queued at release are freed with the decoder (ASan checks).
  engine->PushNotify("left");
  decoder->Release();
}

TEST(DecoderTest, ReleaseWithoutInitStartsNothing) {
  IDecoder* decoder = CreateDecoder(MediaPath("clip.mp4").c_str(), "{}");
  ASSERT_NE(decoder, nullptr);
  IDecoderStringBuffer* text = reinterpret_cast<IDecoderStringBuffer*>(1);
  decoder->GetNotify(&text);
  EXPECT_EQ(text, nullptr);
  decoder->Release();
}

TEST(DecoderTest, ReleaseInEveryState) {
  // Right after Init (during the open), once prepared, while frames wait in the pools.
  for (int wait_ms : {0, 5, 200}) {
    SCOPED_TRACE(wait_ms);
    DecoderRun run(MediaPath("clip.mp4"));
    run.SetConsuming(false);
    orvel_test::SleepMs(wait_ms);
    EXPECT_LT(run.Release(), 10000);
  }
}

TEST(DecoderTest, PauseHoldsDecodingAndResumeGoesOn) {
  DecoderRun run(MediaPath("clip.mp4"));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  run.decoder()->Pause();
  orvel_test::SleepMs(300);
  const size_t frames_paused = run.Frames().size();
  orvel_test::SleepMs(500);
  // Frames already in a decode task may still come out, reading and new packets may not.
  EXPECT_LE(run.Frames().size(), frames_paused + 4);
  EXPECT_EQ(run.CountNotify("videoDecodeCompleted"), 0);
  run.decoder()->Resume();
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(orvel_test::WaitFor([&] { return run.Frames().size() >= 99; }));
}

TEST(DecoderTest, ReadingWaitsWhile300PacketsAreQueued) {
  DecoderRun run(MediaPath("long.mp4"));  // 250 video and 431 audio packets
  run.SetConsuming(false);
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  DecoderTestPeer peer(static_cast<Decoder*>(run.decoder()));
  // The decoders stop taking packets once their pools are full; reading stops at the limit.
  ASSERT_TRUE(orvel_test::WaitFor([&] { return peer.queued_packets() >= 300; }));
  orvel_test::SleepMs(300);
  EXPECT_LE(peer.queued_packets(), 300);
  run.SetConsuming(true);
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(orvel_test::WaitFor([&] { return run.Frames().size() >= 250; }));
  EXPECT_EQ(run.Frames().back().pts, 9960);
}

// A raw stream has no timestamps: the first frame is at 0 and each later one begins where the one
// before ended, also when the frame had to wait for a free buffer because the consumer fell behind.
TEST(DecoderTest, FramesWithoutTimestampsStepByTheirDurationWhenTheConsumerLags) {
  DecoderRun run(MediaPath("video_raw.h264"));
  run.SetConsuming(false);
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  orvel_test::SleepMs(300);  // the pool fills; the next frame waits and is retried
  run.SetConsuming(true);
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(orvel_test::WaitFor([&] { return run.Frames().size() >= 50; }));
  const auto frames = run.Frames();
  EXPECT_EQ(frames.front().pts, 0);
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].pts - frames[i - 1].pts, 40);
  }
}

}  // namespace
