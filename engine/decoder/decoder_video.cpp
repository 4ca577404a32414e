// Decoder, video decode thread: opens the decoder (hardware first when asked for), then runs the
// decode loop with a VideoOutput, which fills buffers of the video pool.
#include "core/trace_log.h"
#include "engine/decoder/decode_stream.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/hardware_video_decoder.h"
#include "engine/decoder/video_output.h"
#include "engine/notify_text.h"

void Decoder::DoVideoDecodeThread(DecodeStream& stream) {
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread Start",
             static_cast<void*>(this));
  HardwareVideoDecoder hardware(hardware_, this);
  AVCodecContext* context = stream.codec_context.get();
  AVCodecContext* decoding = nullptr;
  int32_t error = 0;
  bool opened = false;
  const AVCodec* codec = nullptr;
  if (running_.load()) {
    if (context != nullptr) {
      codec = avcodec_find_decoder(context->codec_id);
      av_log(nullptr, AV_LOG_INFO, "pix_mfmt-%p\n", static_cast<void*>(&context->pix_fmt));
      // The hardware decoder has a context of its own; the stream's decodes in software.
      if (codec != nullptr && hardware.Allowed()) {
        decoding = hardware.Open(MakeCodecContext(stream.stream), codec, running_);
      }
    }
    if (running_.load()) {
      if (decoding == nullptr && codec != nullptr)
        decoding = OpenSoftwareVideoDecoder(context, codec);
      if (codec == nullptr || decoding == nullptr) {
        error = notify::kPrepareVideoDecoderFailed;
        av_log(nullptr, AV_LOG_VERBOSE,
               "failed init video decoder(id-%d) open_codec_ret-%d running_-%d\n",
               context ? static_cast<int>(context->codec_id) : 0, 0, running_.load() ? 1 : 0);
      } else {
        AVRational rate = stream.frame_rate;
        // A rate FFmpeg could not estimate (0/0) or an absurd one: assume the usual 21.
        if (rate.num <= 0 || rate.den <= 0 || rate.num / rate.den > 100) rate = AVRational{21, 1};
        av_log(nullptr, AV_LOG_INFO, "stream info: width = %d, height = %d, fps = %d\n",
               decoding->width, decoding->height, rate.num / rate.den);
      }
      demux_commands_.Push(new DecoderCommand(DECODERCMD_VIDEOOPENED, "", 0, error));
      opened = error == 0;
    }
  } else {
    demux_commands_.Push(new DecoderCommand(DECODERCMD_VIDEOOPENED, "", 0, 0));
  }

  if (opened) {
    VideoOutput output(decoding, stream, codec, *video_buffers_, hardware,
                       [this](const char* text) { PushNotify(text); });
    const bool quit = RunDecodeLoop(video_commands_, video_decode_wake_, output);
    TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread out loop running-%d exit-%d",
               static_cast<void*>(this), running_.load() ? 1 : 0, quit ? 1 : 0);
  }
  stream.codec_context.reset();
  hardware.Release();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread end",
             static_cast<void*>(this));
}
