// Decoder: construction from the configuration document, start, the stop handshake, buffers,
// notifications, seeks, pause and resume as the caller sees them.
#include "engine/decoder/decoder.h"

#include <strings.h>

#include "core/auto_lock.h"
#include "core/json.h"
#include "core/trace_log.h"
#include "engine/decoder/decode_loop.h"
#include "engine/decoder/decode_stream.h"
#include "engine/notify_text.h"
#include "engine/player_config.h"
#include "engine/record/recorder.h"
#include "engine/record/stream_record_config.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

// The configuration as it may be logged: a request header text can carry cookies or tokens, so
// only its length is shown; a text that does not parse cannot be sorted out and is shown by its
// length alone.
std::string LoggableConfig(const char* config_json) {
  JsonHolder config(cJSON_Parse(config_json ? config_json : ""));
  if (config.IsNull()) {
    return "(not JSON, " + std::to_string(config_json ? strlen(config_json) : 0) + " bytes)";
  }
  // Only an object has named items to search, so an array, a number or a bare string is printed as
  // it was parsed.
  if (!cJSON_IsObject(config.Get())) return JsonToString(config.Get());
  for (cJSON* item = config.Get()->child; item != nullptr; item = item->next) {
    if (item->string != nullptr && strcasecmp(item->string, "headers") == 0 &&
        cJSON_IsString(item)) {
      // The length is taken before the value is overwritten: a 42-byte header text is logged as
      // "(42 bytes)". Only this parsed copy changes, so the constructor still reads the real
      // headers from the caller's text.
      const std::string length =
          "(" + std::to_string(std::string(item->valuestring).size()) + " bytes)";
      cJSON_SetValuestring(item, length.c_str());
    }
  }
  return JsonToString(config.Get());
}

}  // namespace

// The caller gets a decoder that is stocked but idle: Init starts it and Release ends it, since
// the destructor is private.
extern "C" ORVEL_EXPORT IDecoder* CreateDecoder(const char* url, const char* configJson) {
  // No exception may cross into the host: a decoder that cannot be made is a null one.
  try {
    return new Decoder(url, configJson);
  } catch (...) {
    return nullptr;
  }
}

Decoder::Decoder(const char* url, const char* configJson) {
  TraceWrite(TRACE_LEVEL_INFO, false, "decoder config = %s", LoggableConfig(configJson).c_str());
  // A std::string must not be built from a null pointer, so a missing URL is kept as an empty one.
  url_ = url ? url : "";

  const PlayerConfig config = PlayerConfig::Parse(configJson);
  user_agent_ = config.user_agent;
  headers_ = config.headers;
  audio_track_language_ = config.audio_track_language;
  subtitle_track_language_ = config.subtitle_track_language;
  // The status is a JSON text held inside the configuration, so it needs a parse of its own. If
  // that fails, hard_decode_ stays 0 and the device keeps its default.
  JsonHolder status(cJSON_Parse(config.init_status.c_str()));
  if (!status.IsNull()) {
    // Exactly 1 switches hardware decoding on; a missing value, 0 or 2 all give 0.
    hard_decode_ = JsonGetInt(status.Get(), "hard_decode", 0) == 1 ? 1 : 0;
    hardware_.device = std::to_string(JsonGetInt(status.Get(), "adapter_index", 0));
  }
  // The registry is prepared only when recording is asked for, and the flag is set only if that
  // succeeds.
  if (config.enable_stream_record &&
      Recorder::PrepareRegistry(url_, config.stream_record_max_counts, GetStreamRecordConfig())) {
    enableStreamRecord_ = 1;
  }
  // Every system this runs on counts as one where both paths exist; D3D11VA, tried first, is
  // the one used, on the frame source that ORVEL_HW_FRAMES chooses.
  hardware_.d3d11va = hard_decode_ != 0;
  hardware_.dxva2 = hard_decode_ != 0;
  hardware_.frames = HardwareVideoDecoder::FramesFromEnvironment();

  const uint32_t t0 = platform::TimeGetTime();
  video_buffers_ = std::make_unique<BufferPool<VideoBuffer>>(false);
  subtitle_buffers_ = std::make_unique<BufferPool<SubtitleBufer>>(false);
  audio_buffers_ = std::make_unique<BufferPool<AudioBuffer>>(false);
  // Each thread wakes for its commands, and a decode thread for a buffer of its pool come free.
  demux_commands_.SetWaker(&demux_wake_);
  video_commands_.SetWaker(&video_decode_wake_);
  audio_commands_.SetWaker(&audio_decode_wake_);
  subtitle_commands_.SetWaker(&subtitle_decode_wake_);
  // The second event belongs to the reader of the pool and is unknown here; SetReaderWakers
  // supplies it before Init.
  video_buffers_->SetWakers(&video_decode_wake_, nullptr);
  audio_buffers_->SetWakers(&audio_decode_wake_, nullptr);
  subtitle_buffers_->SetWakers(&subtitle_decode_wake_, nullptr);
  // The stock limits how far decoding can run ahead of the reader: a decode thread that finds no
  // free buffer has to wait until one is given back.
  for (int i = 0; i < 3; ++i) video_buffers_->PushFree(new VideoBuffer);
  for (int i = 0; i < 10; ++i) subtitle_buffers_->PushFree(new SubtitleBufer);
  for (int i = 0; i < 50; ++i) audio_buffers_->PushFree(new AudioBuffer);

  TraceWrite(TRACE_LEVEL_INFO, false,
             "Decoder new %p cost-%d hardDecode-%d d3d11va-%d dxva2-%d device-%s",
             static_cast<void*>(this), static_cast<int>(platform::TimeGetTime() - t0), hard_decode_,
             hardware_.d3d11va ? 1 : 0, hardware_.dxva2 ? 1 : 0, hardware_.device.c_str());
}

// The pools hold pointers to the wake events, which are declared after them and so would be
// destroyed first. Resetting the pools here lets them go while those events still exist.
Decoder::~Decoder() {
  video_buffers_.reset();
  audio_buffers_.reset();
  subtitle_buffers_.reset();
}

// The result is true even when the thread could not be created; the caller learns of that failure
// from the queued notification.
bool Decoder::Init() {
  // A second call while running must not start another thread or add another reference.
  if (running_.load()) return true;
  // The reference and the flag are set before Start because the new thread may run at once, and
  // would take a cleared running_ for a stop.
  ref_.fetch_add(1);
  running_.store(true);
  if (demux_thread_.Start(&Decoder::DemuxThreadEntry, this, "demux")) {
    TraceWrite(TRACE_LEVEL_INFO, true, "Decoder Init %p demux_thread_-%p demux_thread_-%d",
               static_cast<void*>(this), static_cast<void*>(&demux_thread_),
               static_cast<int>(demux_thread_.Id()));
  } else {
    // Without a demux thread nothing else would ever tell the caller that nothing plays.
    TraceWrite(TRACE_LEVEL_ERROR, true, "Decoder-%p demux thread not created",
               static_cast<void*>(this));
    PushNotify(notify::PrepareFailed(notify::kPrepareOpenFailed).c_str());
  }
  return true;
}

void Decoder::SetReaderWakers(platform::Event* video, platform::Event* audio,
                              platform::Event* subtitle) {
  // SetWakers takes both sides in one call, so the decode thread's own event from the constructor
  // is passed again beside the reader's.
  video_buffers_->SetWakers(&video_decode_wake_, video);
  audio_buffers_->SetWakers(&audio_decode_wake_, audio);
  subtitle_buffers_->SetWakers(&subtitle_decode_wake_, subtitle);
  notify_reader_ = video;
}

// Blocks until the demux thread has ended, then destroys the decoder, so the pointer is dead on
// return. It must not be called on the demux thread, which would then wait for itself.
void Decoder::Release() {
  const int32_t ref = ref_.fetch_sub(1) - 1;
  // Cleared before the events are set: a thread woken first could still see true and go back to
  // waiting.
  running_.store(false);
  for (platform::Event* wake :
       {&demux_wake_, &video_decode_wake_, &audio_decode_wake_, &subtitle_decode_wake_}) {
    wake->Set();
  }
  // Not started when Init was never called or its Start failed; then there is nothing to wait for.
  if (demux_thread_.IsStarted()) {
    const int tid = static_cast<int>(demux_thread_.Id());
    TraceWrite(TRACE_LEVEL_INFO, true,
               "Decoder-%p wait demux_thread_-%p start ref_-%d demux_tid-%d",
               static_cast<void*>(this), static_cast<void*>(&demux_thread_), ref, tid);
    const uint32_t ret = demux_thread_.Join(platform::INFINITE);
    if (ret != platform::WAIT_OBJECT_0) {
      TraceWrite(TRACE_LEVEL_INFO, true,
                 "Decoder-%p WaitForSingleObject demux_thread_ ref_-%d demux_tid-%d ret=%d",
                 static_cast<void*>(this), ref_.load(), tid, static_cast<int>(ret));
    }
    demux_thread_.Close();
    TraceWrite(TRACE_LEVEL_INFO, true, "Decoder wait demux_thread_ end ref_-%d", ref_.load());
  }
  // Deletion rests on the join above, not on the count, which this method only lowers and logs.
  delete this;
}

// The same pointer comes back as the result and, if `out` is given, through it. The buffer stays
// out of the pool until ReleaseSubtitleBuffer; the audio and video pairs work alike.
IDecoderSubtitleBuffer* Decoder::GetSubtitleBuffer(IDecoderSubtitleBuffer** out) {
  IDecoderSubtitleBuffer* buffer = subtitle_buffers_->PopReady();
  if (out) *out = buffer;
  return buffer;
}

IDecoderAudioBuffer* Decoder::GetAudioBuffer(IDecoderAudioBuffer** out) {
  IDecoderAudioBuffer* buffer = audio_buffers_->PopReady();
  if (out) *out = buffer;
  return buffer;
}

IDecoderVideoBuffer* Decoder::GetVideoBuffer(IDecoderVideoBuffer** out) {
  IDecoderVideoBuffer* buffer = video_buffers_->PopReady();
  if (out) *out = buffer;
  return buffer;
}

bool Decoder::HasAudioBlockReady() { return audio_buffers_->ReadyCount() != 0; }

// The cast holds because the constructor stocks this pool with SubtitleBufer objects only, so a
// buffer must go back to the decoder it came from.
void Decoder::ReleaseSubtitleBuffer(IDecoderSubtitleBuffer* buffer) {
  if (buffer) subtitle_buffers_->PushFree(static_cast<SubtitleBufer*>(buffer));
}

void Decoder::ReleaseAudioBuffer(IDecoderAudioBuffer* buffer) {
  if (buffer) audio_buffers_->PushFree(static_cast<AudioBuffer*>(buffer));
}

void Decoder::ReleaseVideoBuffer(IDecoderVideoBuffer* buffer) {
  if (buffer) video_buffers_->PushFree(static_cast<VideoBuffer*>(buffer));
}

// Unlike the buffer getters, this one needs a non-null `out`. The seek number is dropped.
void Decoder::GetNotify(IDecoderStringBuffer** out) {
  uint32_t seek = 0;
  *out = TakeNotify(&seek);
}

IDecoderStringBuffer* Decoder::TakeNotify(uint32_t* seek) {
  IDecoderStringBuffer* const text = notify_buffers_.Pop();
  *seek = 0;
  if (text != nullptr) {
    // Every text in the list was queued by PushNotify.
    *seek = static_cast<StringBuffer*>(text)->seek();
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "Decoder-%p GetNotify %s", static_cast<void*>(this),
               text->GetText());
  }
  return text;
}

void Decoder::PushNotify(const char* text, uint32_t seek) {
  // Push hands back the text it dropped to make room; no reader will get it any more, so it is
  // released here.
  if (IDecoderStringBuffer* dropped = notify_buffers_.Push(new StringBuffer(text, seek))) {
    dropped->Release();
  }
  // Set after the text is queued, so that a reader woken by it finds the text.
  if (notify_reader_ != nullptr) notify_reader_->Set();
  TraceWrite(TRACE_LEVEL_VERBOSE, true, "Decoder-%p PushNotify %s", static_cast<void*>(this), text);
}

void Decoder::Seek(float pos, bool precise, bool relativePosition) {
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder seek, pos=%0.5f, relativePosition=%d, precise=%d",
             static_cast<double>(pos), relativePosition ? 1 : 0, precise ? 1 : 0);
  // Both flags travel in one value: relative (1) and precise (2) together give 3.
  const uint32_t arg = (relativePosition ? kSeekRelative : 0) | (precise ? kSeekPrecise : 0);
  auto* command = new DecoderCommand(DECODERCMD_SEEK, "", pos, arg);
  // fetch_add returns the old count, so the first seek is number 1 and 0 stays free for texts
  // queued without a seek.
  command->serial = seek_requests_.fetch_add(1) + 1;
  // A seek still waiting is overwritten, number included: if seeks 4, 5 and 6 arrive before the
  // demux thread takes one, only 6 is carried out.
  demux_commands_.PushOrReplace(command);
}

// The caller writes the position while decode threads read it through the callback given in
// RunDecodeLoop, hence the lock.
void Decoder::SetPlayPosition(int64_t ms) {
  AutoLock lock(&position_lock_);
  play_position_ = ms;
}

int64_t Decoder::GetPlayPosition() {
  AutoLock lock(&position_lock_);
  return play_position_;
}

void Decoder::Pause() {
  for (DecoderCommandQueue* queue :
       {&demux_commands_, &video_commands_, &audio_commands_, &subtitle_commands_}) {
    // Each queue owns what it holds, so each gets its own command. Push keeps the order of calls:
    // with PushOrReplace, pause, resume, pause would merge the last pause into the first and end
    // resumed.
    queue->Push(new DecoderCommand(DECODERCMD_PAUSE));
  }
}

void Decoder::Resume() {
  for (DecoderCommandQueue* queue :
       {&demux_commands_, &video_commands_, &audio_commands_, &subtitle_commands_}) {
    queue->Push(new DecoderCommand(DECODERCMD_RESUME));
  }
}

// Runs on the calling decode thread and returns when the loop ends. The callbacks capture this
// decoder, which must therefore outlive the loop.
bool Decoder::RunDecodeLoop(DecoderCommandQueue& commands, platform::Event& wake,
                            DecodeOutput& output) {
  DecodeLoop loop(
      commands, wake, output,
      DecodeLoop::Seams{running_, demux_commands_, [this] { return GetPlayPosition(); },
                        [this](const char* text, uint32_t seek) { PushNotify(text, seek); }});
  return loop.Run();
}

uint32_t Decoder::DemuxThreadEntry(void* decoder) {
  static_cast<Decoder*>(decoder)->DoDemuxThread();
  return 0;
}

uint32_t Decoder::VideoDecodeThreadEntry(void* start) {
  // Ownership is taken first, so the start record and its stream are freed however the thread
  // method returns, and the reference passed on stays valid throughout.
  std::unique_ptr<DecodeThreadStart> taken(static_cast<DecodeThreadStart*>(start));
  taken->decoder->DoVideoDecodeThread(*taken->stream);
  return 0;
}

uint32_t Decoder::AudioDecodeThreadEntry(void* start) {
  std::unique_ptr<DecodeThreadStart> taken(static_cast<DecodeThreadStart*>(start));
  taken->decoder->DoAudioDecodeThread(*taken->stream);
  return 0;
}

// Same hand-over as for video: the record allocated by the demux thread is freed here, on the
// decode thread.
uint32_t Decoder::SubtitleDecodeThreadEntry(void* start) {
  std::unique_ptr<DecodeThreadStart> taken(static_cast<DecodeThreadStart*>(start));
  taken->decoder->DoSubTitleDecodeThread(*taken->stream);
  return 0;
}
