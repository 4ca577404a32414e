// The decoder of one media URL or file: input, demux thread, decode threads, buffer pools,
// command queues and the notification list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/critical_section.h"
#include "engine/buffers/audio_buffer.h"
#include "engine/buffers/buffer_pool.h"
#include "engine/buffers/string_buffer.h"
#include "engine/buffers/subtitle_bufer.h"
#include "engine/buffers/video_buffer.h"
#include "engine/decoder/decoder_command_queue.h"
#include "engine/decoder/hardware_video_decoder.h"
#include "gpu/ffmpeg_ptr.h"
#include "orvel/decoder.h"
#include "platform/event.h"
#include "platform/thread.h"

class DecodeOutput;
struct DecodeStream;

class Decoder final : public IDecoder {
 public:
  // Reads the configuration document and stocks the pools; nothing runs until Init.
  Decoder(const char* url, const char* configJson);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // IDecoder
  bool Init() override;
  IDecoderSubtitleBuffer* GetSubtitleBuffer(IDecoderSubtitleBuffer** out) override;
  IDecoderAudioBuffer* GetAudioBuffer(IDecoderAudioBuffer** out) override;
  IDecoderVideoBuffer* GetVideoBuffer(IDecoderVideoBuffer** out) override;
  void ReleaseSubtitleBuffer(IDecoderSubtitleBuffer* buffer) override;
  void ReleaseAudioBuffer(IDecoderAudioBuffer* buffer) override;
  void ReleaseVideoBuffer(IDecoderVideoBuffer* buffer) override;
  void GetNotify(IDecoderStringBuffer** out) override;
  void Seek(float pos, bool precise, bool relativePosition) override;
  void SetPlayPosition(int64_t ms) override;
  void Pause() override;
  void Resume() override;
  void Release() override;

  // The events of the threads that read this decoder (the Player's render threads): set when a
  // frame, a block or a subtitle comes ready, and `video` also when a notification is queued.
  // Any may be null. Called before Init.
  void SetReaderWakers(platform::Event* video, platform::Event* audio, platform::Event* subtitle);

  // Queues a notification text (a copy); above 500 queued the oldest is dropped. `seek` is kept
  // beside the text, not in it: the number of the last seek the demux thread had taken when an
  // end report's input ended.
  void PushNotify(const char* text, uint32_t seek = 0);
  // IDecoder::GetNotify for the Player: the oldest text (the caller's, null when none) and in
  // `*seek` the number it was queued with.
  IDecoderStringBuffer* TakeNotify(uint32_t* seek);
  int64_t GetPlayPosition();
  // Whether a decoded audio block waits in the pool to be taken.
  bool HasAudioBlockReady();

  static bool IsNetworkUrl(const std::string& url);
  // FFmpeg's interrupt callback: nonzero abandons the blocking call in progress.
  static int Interrupt_CB(void* opaque);
  // The offset in ms of a seek to fraction `pos` of an input of `duration_ms`, in double, so that
  // targets in long inputs stay exact; false for a fraction that gives no sane time.
  static bool SeekOffsetMs(int64_t duration_ms, double pos, int64_t* offset_ms);

  // Most notification texts kept: a push that finds more queued drops the oldest first.
  static constexpr size_t kMaxNotifications = 500;
  // Most video and audio packets queued before reading waits for the decoders.
  static constexpr int32_t kMaxQueuedPackets = 300;
  // A blocking read (or seek) of the input is abandoned after this long.
  static constexpr int64_t kReadTimeoutMs = 5000;
  // Opening and probing the input, together, are abandoned after this long: a server that
  // trickles bytes never trips the bound on a single network operation.
  static constexpr int64_t kOpenTimeoutMs = 10000;

 private:
  friend class DecoderTestPeer;
  friend class DecoderHardwareTestPeer;
  struct DemuxState;
  // What a decode thread's entry receives: the decoder and its stream, owned by the thread.
  struct DecodeThreadStart {
    Decoder* decoder;
    std::unique_ptr<DecodeStream> stream;
  };

  // Deleted by Release only.
  ~Decoder();

  static uint32_t DemuxThreadEntry(void* decoder);
  static uint32_t VideoDecodeThreadEntry(void* start);
  static uint32_t AudioDecodeThreadEntry(void* start);
  static uint32_t SubtitleDecodeThreadEntry(void* start);

  // Demux thread.
  void DoDemuxThread();
  int32_t OpenInput(DemuxState& state);
  // `*record_allowed`: the network stream itself was opened with recording on, not a recording
  // of it.
  int32_t OpenStream(const std::string& url, AVDictionary** options, bool* record_allowed,
                     FormatContextPtr* input);
  int32_t OpenInputContext(const std::string& url, AVDictionary** options, FormatContextPtr* input);
  int32_t ChooseStreams(DemuxState& state);
  CodecContextPtr MakeCodecContext(AVStream* stream);
  void StartDecodeThreads(DemuxState& state);
  bool StartDecodeThread(platform::Thread* thread, uint32_t (*entry)(void*), const char* name,
                         std::unique_ptr<DecodeStream> stream);
  void HandleDemuxCommand(DemuxState& state, DecoderCommand* command);
  bool PrepareIfReported(DemuxState& state);
  void DoSeek(DemuxState& state, double pos, uint32_t arg, uint32_t request);
  void ReadPacket(DemuxState& state);
  // `broken_by`: 0 at the input's real end, else the error that broke the input off.
  void QueueEndOfInput(DemuxState& state, int broken_by);
  void StopDecodeThreads(DemuxState& state);
  void CloseInput(DemuxState& state);
  void PushToDecoders(int32_t cmd, double value, uint32_t arg, uint32_t serial);
  // The demux thread starts a blocking call on the input that may last `timeout_ms`.
  void BeginBlockingCall(int64_t timeout_ms);

  // Video decode thread (decoder_video.cpp).
  void DoVideoDecodeThread(DecodeStream& stream);

  // Audio decode thread (decoder_audio.cpp).
  void DoAudioDecodeThread(DecodeStream& stream);

  // Subtitle decode thread (decoder_subtitle.cpp).
  void DoSubTitleDecodeThread(DecodeStream& stream);

  // Runs a decode thread's DecodeLoop on this decoder; true when it ended on a quit.
  bool RunDecodeLoop(DecoderCommandQueue& commands, platform::Event& wake, DecodeOutput& output);

  // Set by the constructor, read-only afterwards.
  std::string url_;
  std::string user_agent_;
  std::string headers_;
  uint8_t hard_decode_ = 0;
  // What the video decode thread's hardware decoder may try, and on which adapter.
  HardwareVideoDecoder::Settings hardware_;
  std::string audio_track_language_;
  std::string subtitle_track_language_;
  // Recording switched on, for a URL that a record can hold (the recording itself is the demux
  // thread's).
  uint8_t enableStreamRecord_ = 0;

  platform::Thread demux_thread_;  // started by Init, joined by Release
  // Cleared by Release (any thread); every thread of the decoder polls it.
  std::atomic<bool> running_{false};
  // One reference for the caller and one for the demux thread; whoever drops the last one ends.
  std::atomic<int32_t> ref_{1};
  // Monotonic ms by which the demux thread's current blocking input call must end (0 before the
  // first), read by the interrupt callback on FFmpeg's side of that call.
  std::atomic<int64_t> call_deadline_ms_{0};
  // Set once the interrupt callback has logged a stop, so the line is written once.
  std::atomic<bool> interrupt_logged_{false};
  // Counts IDecoder::Seek calls; each seek command carries its number, and the demux thread tags
  // every end report with the number of the last seek it took, so a report from before a newer
  // seek can be told apart.
  std::atomic<uint32_t> seek_requests_{0};

  // The chosen streams (-1: none): written by the demux thread before it starts the decode
  // threads (a subtitle stream whose thread does not start is forgotten then), read-only
  // afterwards.
  int32_t video_stream_index_ = -1;
  int32_t audio_stream_index_ = -1;
  int32_t subtitle_stream_index_ = -1;
  // A video stream that answers seeks with a frame at the target (not a still picture), which the
  // other decoders then leave to it: written and read as the indexes.
  bool video_answers_seeks_ = false;

  CriticalSection position_lock_;
  int64_t play_position_ = 0;  // guarded by position_lock_

  // One inbox per thread, each locked by itself.
  DecoderCommandQueue demux_commands_;
  DecoderCommandQueue video_commands_;
  DecoderCommandQueue audio_commands_;
  DecoderCommandQueue subtitle_commands_;
  // Filled by the decode threads, read by the caller; each pool locks itself.
  std::unique_ptr<BufferPool<VideoBuffer>> video_buffers_;
  std::unique_ptr<BufferPool<AudioBuffer>> audio_buffers_;
  std::unique_ptr<BufferPool<SubtitleBufer>> subtitle_buffers_;

  NotifyQueue notify_buffers_{kMaxNotifications};  // locks itself

  // Each thread's wake-up, set by whatever gives it work (a command, a buffer come free) and by
  // Release. The demux thread's waits are still bounded by the poll it would make without it; a
  // decode thread's only while a decoded item waits for room (DecodeLoop).
  platform::Event demux_wake_;
  platform::Event video_decode_wake_;
  platform::Event audio_decode_wake_;
  platform::Event subtitle_decode_wake_;
  platform::Event* notify_reader_ = nullptr;  // set before Init, read-only afterwards
};
