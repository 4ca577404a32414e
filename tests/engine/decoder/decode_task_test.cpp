// DecodeTask with real decoders: a decoded subtitle's rectangles belong to the task until they
// are taken, so a task dropped before its subtitle is stored frees them; a packet the video
// decoder refuses is a decode error.
#include "engine/decoder/decode_task.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/ffmpeg_ptr.h"
#include "support/test_support.h"

namespace {

// An opened SubRip decoder whose packets are in milliseconds.
CodecContextPtr SubripDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_SUBRIP);
  if (codec == nullptr) return nullptr;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  context->pkt_timebase = AVRational{1, 1000};
  if (avcodec_open2(context.get(), codec, nullptr) != 0) return nullptr;
  return context;
}

PacketPtr CuePacket(const char* text, int64_t pts_ms) {
  PacketPtr packet(av_packet_alloc());
  const auto size = static_cast<int>(std::strlen(text));
  if (!packet || av_new_packet(packet.get(), size) != 0) return nullptr;
  std::memcpy(packet->data, text, static_cast<size_t>(size));
  packet->pts = pts_ms;
  packet->dts = pts_ms;
  packet->duration = 1000;
  return packet;
}

TEST(DecodeTaskTest, SubtitleDroppedBeforeItIsStoredFreesItsRectangles) {
  CodecContextPtr decoder = SubripDecoder();
  ASSERT_TRUE(decoder);
  // Deleted with its subtitle untaken, as a seek or a flush deletes the current task: the leak
  // check of the sanitizer builds fails if the rectangles stay behind.
  DecodeTask task(decoder.get(), CuePacket("Hello", 500), 0);
  ASSERT_EQ(task.GetSubtitleFrame().got_subtitle, 1);
  EXPECT_EQ(task.GetSubtitleFrame().subtitle.num_rects, 1u);
}

TEST(DecodeTaskTest, TakenSubtitleLeavesTheTaskEmpty) {
  CodecContextPtr decoder = SubripDecoder();
  ASSERT_TRUE(decoder);
  SubtitleFrame taken;
  {
    DecodeTask task(decoder.get(), CuePacket("World", 2000), 0);
    taken = task.TakeSubtitle();
    EXPECT_EQ(task.GetSubtitleFrame().got_subtitle, 0);
    EXPECT_EQ(task.GetSubtitleFrame().subtitle.num_rects, 0u);
  }
  // The task is gone; the rectangles it handed over are still there for their new owner.
  ASSERT_EQ(taken.got_subtitle, 1);
  ASSERT_EQ(taken.subtitle.num_rects, 1u);
  EXPECT_NE(std::strstr(taken.subtitle.rects[0]->ass, "World"), nullptr);
  taken.Free();
}

TEST(DecodeTaskTest, RefusedPacketIsADecodeError) {
  AVFormatContext* input = nullptr;
  ASSERT_EQ(avformat_open_input(&input, orvel_test::MediaPath("video_only.mp4").c_str(), nullptr,
                                nullptr),
            0);
  FormatContextPtr owned(input);
  const AVCodecParameters* parameters = input->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  ASSERT_EQ(avcodec_parameters_to_context(decoder.get(), parameters), 0);
  decoder->thread_count = 1;  // a refusal then comes back from the send
  ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  PacketPtr packet(av_packet_alloc());
  ASSERT_EQ(av_read_frame(input, packet.get()), 0);
  PacketPtr bad(av_packet_clone(packet.get()));
  ASSERT_EQ(av_packet_make_writable(bad.get()), 0);
  // The first NAL unit's size runs past the end of the packet.
  std::memcpy(bad->data, "\x7f\xff\xff\xff", 4);

  DecodeTask refused(decoder.get(), std::move(bad), 0);
  EXPECT_EQ(refused.GetFrame(), nullptr);
  EXPECT_TRUE(refused.HasDecodeError());
  // A good one is taken (its frame may wait for the next packets: the clip has B-frames).
  DecodeTask decoded(decoder.get(), std::move(packet), 0);
  EXPECT_FALSE(decoded.HasDecodeError());
}

}  // namespace
