// Decoder, demux thread: opening the input, the interrupt callback and the choice of streams.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/time.h>
}

#include "core/trace_log.h"
#include "engine/decoder/decode_stream.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/demux_state.h"
#include "engine/loggable_url.h"
#include "engine/notify_text.h"
#include "engine/record/recorder.h"
#include "engine/record/stream_record_config.h"
#include "platform/wave_out.h"

namespace {

constexpr int64_t kProbeSize = 1024000;
constexpr int64_t kAnalyzeDurationUs = 3000000;

// FFmpeg's bound on each network operation, in microseconds.
constexpr char kNetworkTimeoutUs[] = "5000000";

// The protocols the system's inputs need: files, http(s) (also HLS and its AES keys) and rtmp.
// Anything else (pipe:, subfile:, concat:, udp:, ...) a URL from outside could abuse.
constexpr char kProtocolWhitelist[] = "file,http,https,tls,tcp,rtmp,crypto";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

int64_t MonotonicMs() { return av_gettime_relative() / 1000; }

// Clockwise degrees from the stream's display matrix: 90, 180, 270, or 0 for anything else.
int32_t StreamRotation(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
  const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(degrees)) return 0;
  const int32_t rotation = ((static_cast<int32_t>(std::lround(degrees)) % 360) + 360) % 360;
  return rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0;
}

// The video decoder's threads: FFmpeg's own choice (a thread per CPU and one more, up to 16) for
// an input of known duration, whose packets come as fast as they are read, so that a precise seek
// decodes its way to the target quickly. A live input's packets come in real time, and each frame
// thread holds one frame back: 16 would put its picture half a second (at 30 fps) behind the
// stream, so it gets at most four, which decode 1080p and 4K faster than they play.
int VideoFrameThreads(bool live) {
  constexpr int kMaxLiveFrameThreads = 4;
  if (!live) return 0;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int available = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(available, 1, kMaxLiveFrameThreads);
}

bool LanguageIs(const AVStream* stream, const std::string& language) {
  const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "language", nullptr, 0);
  return entry != nullptr && language == entry->value;
}

}  // namespace

bool Decoder::IsNetworkUrl(const std::string& url) {
  return StartsWith(url, "http://") || StartsWith(url, "https://") || StartsWith(url, "rtmp://");
}

int Decoder::Interrupt_CB(void* opaque) {
  auto* decoder = static_cast<Decoder*>(opaque);
  if (decoder == nullptr) return 0;
  if (!decoder->running_.load(std::memory_order_relaxed)) {
    if (!decoder->interrupt_logged_.exchange(true)) {
      TraceWrite(TRACE_LEVEL_INFO, false, "Interrupt_CB timeout return 1 for not running");
    }
    return 1;
  }
  const int64_t deadline = decoder->call_deadline_ms_.load(std::memory_order_relaxed);
  if (deadline == 0) return 0;
  return MonotonicMs() >= deadline ? 1 : 0;
}

void Decoder::BeginBlockingCall(int64_t timeout_ms) {
  call_deadline_ms_.store(MonotonicMs() + timeout_ms);
}

int32_t Decoder::OpenStream(const std::string& url, AVDictionary** options, bool* record_allowed,
                            FormatContextPtr* input) {
  const int64_t t0 = av_gettime_relative();
  *record_allowed = false;
  TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p OpenStream Start enableStreamRecord_-%d",
             static_cast<void*>(this), enableStreamRecord_);
  int ret = 0;
  if (enableStreamRecord_ && IsNetworkUrl(url)) {
    // A finished recording of the URL plays in its place: a plain file of the registry's own,
    // opened as nothing but a file whatever its name holds.
    const std::string path = GetStreamRecordConfig()->FindRecordedFile(url);
    if (!path.empty()) {
      AVDictionary* file_options = nullptr;
      av_dict_set(&file_options, "protocol_whitelist", "file", 0);
      ret = OpenInputContext("file:" + path, &file_options, input);
      av_dict_free(&file_options);
      if (ret == 0) {
        TraceWrite(TRACE_LEVEL_INFO, false, "OpenStream usd load file= %s",
                   LoggableUrl(path).c_str());
      }
    }
    if (path.empty() || ret != 0) {
      *record_allowed = true;
      TraceWrite(TRACE_LEVEL_INFO, false, "OpenStream usd load file Faile = %s",
                 LoggableUrl(path).c_str());
      ret = OpenInputContext(url, options, input);
    }
  } else {
    ret = OpenInputContext(url, options, input);
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p OpenStream cost-%lld", static_cast<void*>(this),
             static_cast<long long>(av_gettime_relative() - t0));
  return ret;
}

int32_t Decoder::OpenInputContext(const std::string& url, AVDictionary** options,
                                  FormatContextPtr* input) {
  // The callback is installed for every input: a network input being recorded must stay
  // interruptible too, or a stalled server would hang the stop.
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return AVERROR(ENOMEM);
  context->interrupt_callback.callback = &Decoder::Interrupt_CB;
  context->interrupt_callback.opaque = this;
  const int ret = avformat_open_input(&context, url.c_str(), nullptr, options);
  if (ret == 0) input->reset(context);
  return ret;
}

int32_t Decoder::OpenInput(DemuxState& state) {
  AVDictionary* options = nullptr;
  // FFmpeg's HTTP protocol takes the agent as "user_agent" (it has no "user-agent").
  if (!user_agent_.empty()) av_dict_set(&options, "user_agent", user_agent_.c_str(), 0);
  if (!headers_.empty()) av_dict_set(&options, "headers", headers_.c_str(), 0);
  av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
  // The interrupt callback bounds reads only once the first packet is asked for; a server that
  // accepts and never answers would hang the open and the probe for good without this bound on
  // each network operation.
  av_dict_set(&options, "rw_timeout", kNetworkTimeoutUs, 0);
  // https servers are authenticated against the system's trust store, or the CA file that
  // SSL_CERT_FILE names as OpenSSL-based tools honour it.
  av_dict_set(&options, "tls_verify", "1", 0);
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file) {
    av_dict_set(&options, "ca_file", ca_file, 0);
  }
  // One deadline for the open and the probe together, counted from here.
  BeginBlockingCall(kOpenTimeoutMs);
  bool record_allowed = false;
  const int32_t ret = OpenStream(url_, &options, &record_allowed, &state.format_context);
  av_dict_free(&options);
  if (ret != 0) {
    av_log(nullptr, AV_LOG_ERROR, "avformat_open_input failed: ret = %d, url = %s\n", ret,
           LoggableUrl(url_).c_str());
    return notify::kPrepareOpenFailed;
  }
  AVFormatContext* const input = state.format_context.get();
  input->probesize = kProbeSize;
  input->max_analyze_duration = kAnalyzeDurationUs;
  const int probe = avformat_find_stream_info(input, nullptr);
  if (probe < 0) {
    av_log(nullptr, AV_LOG_ERROR, "avformat_find_stream_info failed: ret = %d\n", probe);
    return notify::kPrepareOpenFailed;
  }
  if (input->start_time > 0) state.start_time_ms = input->start_time / 1000;
  const int32_t error = ChooseStreams(state);
  // Whatever the choice found: without a stream to play, nothing is read, and the recording
  // goes, silently, with the demux state when the decoder is released.
  if (record_allowed) {
    state.recorder = Recorder::Start(url_, input, GetStreamRecordConfig(),
                                     [this](const std::string& text) { PushNotify(text.c_str()); });
  }
  return error;
}

CodecContextPtr Decoder::MakeCodecContext(AVStream* stream) {
  CodecContextPtr context(avcodec_alloc_context3(nullptr));
  if (!context) return nullptr;
  const int ret = avcodec_parameters_to_context(context.get(), stream->codecpar);
  if (ret < 0) {
    av_log(nullptr, AV_LOG_ERROR, "avcodec_parameters_to_context failed: %s\n",
           AvErrorText(ret).c_str());
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  context->thread_count = 0;
  return context;
}

int32_t Decoder::ChooseStreams(DemuxState& state) {
  AVFormatContext* input = state.format_context.get();
  const bool have_wave_device = platform::WaveOut::GetNumDevs() != 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const int index = static_cast<int>(i);
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        video_stream_index_ = index;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (have_wave_device &&
            (audio_track_language_.empty() || LanguageIs(stream, audio_track_language_))) {
          audio_stream_index_ = index;
        }
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (subtitle_track_language_.empty()) {
          if (subtitle_stream_index_ == -1) subtitle_stream_index_ = index;
        } else if (LanguageIs(stream, subtitle_track_language_)) {
          subtitle_stream_index_ = index;
        }
        break;
      default:
        break;
    }
    if (video_stream_index_ > 0 && audio_stream_index_ > 0 && subtitle_stream_index_ > 0) break;
  }

  if (video_stream_index_ != -1) {
    AVStream* stream = input->streams[video_stream_index_];
    state.video_stream = std::make_unique<DecodeStream>();
    DecodeStream& video = *state.video_stream;
    video.stream = stream;
    video.codec_context = MakeCodecContext(stream);
    video.time_base = stream->time_base;
    video.frame_rate = stream->r_frame_rate;
    // Read before any seek: FFmpeg adds entries to the index of any input as it seeks in it.
    state.video_seek_index = avformat_index_get_entries_count(stream) > 0;
    if (video.codec_context) {
      const bool live = input->duration == AV_NOPTS_VALUE || input->duration <= 0;
      // The hardware decoder has a context of its own, whose threads it sets itself. This one
      // decodes whenever hardware cannot be had or fails, so it gets the threads it has without
      // hard_decode: on one thread it cannot keep up with 4K. It used to get one thread whenever
      // DXVA2 was allowed, but the Decoder never reaches DXVA2 (D3D11VA is always tried instead).
      video.codec_context->thread_count = VideoFrameThreads(live);
    }
    video.rotation = StreamRotation(stream);
    video.still_picture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    video_answers_seeks_ = !video.still_picture;
  }
  if (audio_stream_index_ != -1) {
    AVStream* stream = input->streams[audio_stream_index_];
    state.audio_stream = std::make_unique<DecodeStream>();
    DecodeStream& audio = *state.audio_stream;
    audio.stream = stream;
    audio.codec_context = MakeCodecContext(stream);
    audio.time_base = stream->time_base;
    AVCodecContext* context = audio.codec_context.get();
    if (context && context->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      const int channels = context->ch_layout.nb_channels;
      av_channel_layout_uninit(&context->ch_layout);
      av_channel_layout_default(&context->ch_layout, channels);
    }
  }
  if (subtitle_stream_index_ != -1) {
    AVStream* stream = input->streams[subtitle_stream_index_];
    state.subtitle_stream = std::make_unique<DecodeStream>();
    state.subtitle_stream->codec_context = MakeCodecContext(stream);
    state.subtitle_stream->time_base = stream->time_base;
  }
  return video_stream_index_ == -1 && audio_stream_index_ == -1 ? notify::kPrepareNoStream
                                                                : notify::kPrepared;
}
