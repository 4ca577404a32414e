// BufferPool: order of both lists, the overwrite rule, Clear, and what a pool deletes.
#include "engine/buffers/buffer_pool.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include "engine/buffers/subtitle_bufer.h"
#include "engine/buffers/subtitle_frame.h"
#include "engine/buffers/video_buffer.h"

namespace {

TEST(BufferPoolTest, ListsAreFirstInFirstOut) {
  BufferPool<VideoBuffer> pool(false);
  auto* a = new VideoBuffer;
  auto* b = new VideoBuffer;
  pool.PushFree(a);
  pool.PushFree(b);
  EXPECT_EQ(pool.GetWritable(), a);
  EXPECT_EQ(pool.GetWritable(), b);
  pool.PushReady(b);
  pool.PushReady(a);
  EXPECT_EQ(pool.PopReady(), b);
  EXPECT_EQ(pool.PopReady(), a);
  EXPECT_EQ(pool.PopReady(), nullptr);
  pool.PushFree(a);
  pool.PushFree(b);
}

TEST(BufferPoolTest, OverwriteOldestOnlyWhenAsked) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    BufferPool<VideoBuffer> pool(overwrite);
    auto* older = new VideoBuffer;
    auto* newer = new VideoBuffer;
    pool.PushReady(older);
    pool.PushReady(newer);
    VideoBuffer* taken = pool.GetWritable();
    EXPECT_EQ(taken, overwrite ? older : nullptr);
    if (taken) {
      EXPECT_EQ(pool.ReadyCount(), 1u);
      EXPECT_EQ(pool.PopReady(), newer);
      pool.PushFree(taken);
      pool.PushFree(newer);
    }
  }
}

TEST(BufferPoolTest, ClearMovesReadyBehindFree) {
  BufferPool<VideoBuffer> pool(false);
  auto* a = new VideoBuffer;
  auto* b = new VideoBuffer;
  auto* c = new VideoBuffer;
  pool.PushReady(a);
  pool.PushReady(b);
  pool.PushFree(c);
  pool.Clear();
  EXPECT_EQ(pool.ReadyCount(), 0u);
  EXPECT_EQ(pool.GetWritable(), c);
  EXPECT_EQ(pool.GetWritable(), a);
  EXPECT_EQ(pool.GetWritable(), b);
  pool.PushFree(a);
  pool.PushFree(b);
  pool.PushFree(c);
}

TEST(BufferPoolTest, DestroyingDeletesOnlyListedBuffers) {
  VideoBuffer* held = nullptr;
  {
    BufferPool<VideoBuffer> pool(false);
    pool.PushFree(new VideoBuffer);
    pool.PushReady(new VideoBuffer);
    held = pool.PopReady();
  }
  // Still ours (ASan would report a use after free or a double delete otherwise).
  EXPECT_EQ(held->GetType(), VIDEOBUFFER_TYPE_NONE);
  delete held;
}

// A subtitle decoded into a buffer owns FFmpeg rectangles that only its reader frees; a pool
// that discards it unread must free them (ASan reports the leak otherwise).
SubtitleBufer* FilledSubtitle() {
  SubtitleFrame frame;
  frame.got_subtitle = 1;
  frame.subtitle.num_rects = 1;
  frame.subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
  frame.subtitle.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  frame.subtitle.rects[0]->type = SUBTITLE_ASS;
  frame.subtitle.rects[0]->ass = av_strdup("Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,Hi");
  auto* buffer = new SubtitleBufer;
  buffer->Fill(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), 500, 1000);
  frame.Reset();
  return buffer;
}

TEST(BufferPoolTest, DiscardedSubtitlesAreFreed) {
  BufferPool<SubtitleBufer> pool(false);
  pool.PushReady(FilledSubtitle());
  pool.Clear();
  EXPECT_EQ(pool.FreeCount(), 1u);
  pool.PushReady(FilledSubtitle());  // freed by the pool's destructor
}

// A buffer that comes back free, or is cleared unread, lets go of the decoded frame it showed.
TEST(BufferPoolTest, FreeBuffersHoldNoDecodedFrame) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 16;
  frame->height = 16;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  BufferPool<VideoBuffer> pool(false);
  auto* first = new VideoBuffer;
  auto* second = new VideoBuffer;
  ASSERT_TRUE(first->ReferenceFrame(frame.get(), 1, 0, 0));
  ASSERT_TRUE(second->ReferenceFrame(frame.get(), 1, 40, 0));
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 3);
  pool.PushFree(first);
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 2);
  pool.PushReady(second);
  pool.Clear();
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 1);
}

}  // namespace
