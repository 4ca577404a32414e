// Decoder, audio decode thread: opens the decoder, then runs the decode loop with an
// AudioOutput, which fills blocks of the audio pool.
#include <memory>
#include <new>

#include "core/trace_log.h"
#include "engine/decoder/audio_output.h"
#include "engine/decoder/decode_stream.h"
#include "engine/decoder/decoder.h"
#include "engine/notify_text.h"

// Opens the audio codec, reports the outcome to the demux thread, then turns queued packets into
// pool blocks until the loop ends. The report comes first because the demux thread reads no input
// before it has one from every decode thread. The codec context belongs to this thread, and the
// output only borrows it.
void Decoder::DoAudioDecodeThread(DecodeStream& stream) {
  AVCodecContext* context = stream.codec_context.get();
  const AVCodec* codec = nullptr;
  if (running_.load() && context != nullptr) codec = avcodec_find_decoder(context->codec_id);
  int r = 0;
  int32_t error = 0;
  if (codec != nullptr) {
    r = avcodec_open2(context, codec, nullptr);
    if (r == 0) {
      av_log(nullptr, AV_LOG_INFO, "open audio decoder: codec_id = %d\n",
             static_cast<int>(context->codec_id));
    }
  }
  // A stop or a missing context leaves the codec null, so it is reported as a failed open too.
  if (codec == nullptr || r != 0) {
    error = notify::kPrepareAudioDecoderFailed;
    av_log(nullptr, AV_LOG_VERBOSE, "init audio decoder failed: codec_id = %d ret-%d running_-%d\n",
           context ? static_cast<int>(context->codec_id) : 0, r, running_.load() ? 1 : 0);
  }
  // Sent on success (0) and failure alike, before the early return; otherwise the demux thread
  // would go on waiting.
  demux_commands_.Push(new DecoderCommand(DECODERCMD_AUDIOOPENED, "", 0, error));
  if (error != 0) return;

  std::unique_ptr<uint8_t[]> conversion(new (std::nothrow)
                                            uint8_t[size_t{AudioOutput::kConversionFrames} * 4]);
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread start",
             static_cast<void*>(this));
  bool quit = false;
  if (conversion) {
    AudioOutput output(context, stream.time_base, conversion.get(), *audio_buffers_,
                       video_answers_seeks_);
    quit = RunDecodeLoop(audio_commands_, audio_decode_wake_, output);
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread out loop running-%d exit-%d",
             static_cast<void*>(this), running_.load() ? 1 : 0, quit ? 1 : 0);
  // Freed only now that the output using it has gone out of scope.
  stream.codec_context.reset();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread end",
             static_cast<void*>(this));
}
