// Decoder, subtitle decode thread: opens the subtitle decoder, then runs the decode loop with a
// SubtitleOutput, which stores each decoded subtitle in a buffer of the subtitle pool.
#include "core/trace_log.h"
#include "engine/decoder/decode_stream.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/subtitle_output.h"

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
  SubtitleOutput output(context, *subtitle_buffers_, video_answers_seeks_);
  RunDecodeLoop(subtitle_commands_, subtitle_decode_wake_, output);
  stream.codec_context.reset();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoSubTitleDecodeThread end",
             static_cast<void*>(this));
}
