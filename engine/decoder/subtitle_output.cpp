// SubtitleOutput: the subtitle pool's buffers.
#include "engine/decoder/subtitle_output.h"

#include "core/trace_log.h"
#include "engine/notify_text.h"

SubtitleOutput::SubtitleOutput(AVCodecContext* decoding, BufferPool<SubtitleBufer>& pool,
                               bool has_video)
    : DecodeOutput(decoding, notify::kSubtitleDecodeCompleted),
      pool_(pool),
      has_video_(has_video) {}

bool SubtitleOutput::Output(std::unique_ptr<DecodeTask>& task) {
  if (!HasItem(*task)) {
    task.reset();
    return true;
  }
  SubtitleFrame frame = task->TakeSubtitle();
  task.reset();
  // No waiting for room, unlike video and audio: a subtitle nobody has taken is dropped.
  SubtitleBufer* buffer = pool_.GetWritable();
  if (buffer == nullptr) {
    const AVSubtitle& subtitle = frame.subtitle;
    const char* text =
        subtitle.num_rects > 0 && subtitle.rects[0]->ass != nullptr ? subtitle.rects[0]->ass : "";
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "get subTitle getbuffer faile text= %s", text);
    frame.Free();
    return true;
  }
  const uint32_t duration = frame.subtitle.end_display_time - frame.subtitle.start_display_time;
  buffer->Fill(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), frame.subtitle.pts / 1000,
               duration);
  if (buffer->GetSize() != sizeof(frame)) {
    // Not stored (no memory): the rectangles are still this copy's.
    frame.Free();
    pool_.PushFree(buffer);
    return true;
  }
  pool_.PushReady(buffer);
  return true;
}
