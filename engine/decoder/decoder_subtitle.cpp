// Decoder, subtitle decode thread: opens the subtitle decoder, then runs the decode loop with an
// output that stores each decoded subtitle, rectangles and all, in a buffer of the subtitle pool.
#include <cstring>
#include <memory>

#include "core/trace_log.h"
#include "engine/decoder/decode_output.h"
#include "engine/decoder/decoder.h"
#include "engine/notify_text.h"

class Decoder::SubtitleOutput final : public DecodeOutput {
 public:
  SubtitleOutput(Decoder& decoder, AVCodecContext* decoding)
      : DecodeOutput(decoder, decoding, notify::kSubtitleDecodeCompleted) {}

  bool HasItem(DecodeTask& task) override { return task.GetSubtitleFrame().got_subtitle >= 1; }

  // FFmpeg gives a subtitle's pts in microseconds whatever the stream's time base (the codec
  // context knows it as pkt_timebase), so the target is compared in ms as the stored pts is.
  bool ItemTime(DecodeTask& task, int64_t* ms) override {
    const int64_t pts = task.GetSubtitleFrame().subtitle.pts;
    if (pts == AV_NOPTS_VALUE) return false;
    *ms = pts / 1000;
    return true;
  }

  // One packet holds one subtitle at most: dropping it uses the task up.
  void DropItem(std::unique_ptr<DecodeTask>& task) override { task->GetSubtitleFrame().Free(); }

  bool Output(std::unique_ptr<DecodeTask>& task) override;

  void ClearPool() override { decoder_.subtitle_buffers_->Clear(); }

  // With video the video decoder reports every seek.
  bool ReportsSeek(bool /*relative*/) const override { return decoder_.video_stream_index_ == -1; }
};

void Decoder::DoSubTitleDecodeThread(DecodeStream& stream) {
  AVCodecContext* context = stream.codec_context.get();
  const AVCodec* codec = nullptr;
  if (running_.load() && context != nullptr) codec = avcodec_find_decoder(context->codec_id);
  int r = 0;
  if (codec != nullptr) {
    r = avcodec_open2(context, codec, nullptr);
    if (r == 0) {
      av_log(nullptr, AV_LOG_INFO, "open subtitle decoder: codec_id = %d codec_open_ret-%d\n",
             static_cast<int>(context->codec_id), r);
    }
  }
  if (codec == nullptr || r != 0) {
    // Playback goes on without subtitles; nobody waits for this decoder, so nothing is reported.
    av_log(nullptr, AV_LOG_VERBOSE,
           "init subtitle decoder failed: codec_id = %d ret = %d running_ = %d\n",
           context ? static_cast<int>(context->codec_id) : 0, r, running_.load() ? 1 : 0);
    return;
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoSubTitleDecodeThread start",
             static_cast<void*>(this));
  SubtitleOutput output(*this, context);
  RunDecodeLoop(subtitle_commands_, subtitle_decode_wake_, output);
  stream.codec_context.reset();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoSubTitleDecodeThread end",
             static_cast<void*>(this));
}

bool Decoder::SubtitleOutput::Output(std::unique_ptr<DecodeTask>& task) {
  if (!HasItem(*task)) {
    task.reset();
    return true;
  }
  SubtitleFrame frame = task->TakeSubtitle();
  task.reset();
  // No waiting for room, unlike video and audio: a subtitle nobody has taken is dropped.
  SubtitleBufer* buffer = decoder_.subtitle_buffers_->GetWritable();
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
    decoder_.subtitle_buffers_->PushFree(buffer);
    return true;
  }
  decoder_.subtitle_buffers_->PushReady(buffer);
  return true;
}
