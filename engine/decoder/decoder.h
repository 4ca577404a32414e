// The decoder of one media URL or file: input, demux thread, decode threads, buffer pools,
// command queues and the notification list.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/critical_section.h"
#include "engine/buffers/audio_buffer.h"
#include "engine/buffers/buffer_pool.h"
#include "engine/buffers/string_buffer.h"
#include "engine/buffers/subtitle_bufer.h"
#include "engine/buffers/video_buffer.h"
#include "engine/decoder/decoder_command_queue.h"
#include "engine/ffmpeg_ptr.h"
#include "orvel/decoder.h"
#include "platform/thread.h"

class DecodeTask;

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

  // Queues a notification text (a copy); above 500 queued the oldest is dropped.
  void PushNotify(const char* text);
  int64_t GetPlayPosition();

  static bool IsNetworkUrl(const std::string& url);
  // FFmpeg's interrupt callback: nonzero abandons the blocking call in progress.
  static int Interrupt_CB(void* opaque);

  // Most notification texts kept: a push that finds more queued drops the oldest first.
  static constexpr size_t kMaxNotifications = 500;
  // Most video and audio packets queued before reading waits for the decoders.
  static constexpr int32_t kMaxQueuedPackets = 300;
  // A blocking read (or seek) of the input is abandoned after this long.
  static constexpr int64_t kReadTimeoutMs = 5000;

 private:
  friend class DecoderTestPeer;
  struct DemuxState;
  struct VideoDecodeState;
  struct AudioDecodeState;

  // Deleted by Release only.
  ~Decoder();

  static uint32_t DemuxThreadEntry(void* decoder);
  static uint32_t VideoDecodeThreadEntry(void* decoder);
  static uint32_t AudioDecodeThreadEntry(void* decoder);

  // Demux thread.
  void DoDemuxThread();
  int32_t OpenInput();
  int32_t OpenStream(const std::string& url, AVDictionary** options);
  int32_t ChooseStreams();
  CodecContextPtr MakeCodecContext(AVStream* stream);
  void OpenStreamRecord();
  void StartDecodeThreads(DemuxState& state);
  void HandleDemuxCommand(DemuxState& state, DecoderCommand* command);
  bool PrepareIfReported(DemuxState& state);
  void DoSeek(DemuxState& state, double pos, uint32_t arg);
  void ReadPacket(DemuxState& state);
  void QueueEndOfInput(DemuxState& state);
  void StopDecodeThreads(DemuxState& state);
  void CloseInput();
  void PushToDecoders(int32_t cmd, double value, uint32_t arg, uint32_t serial);
  void BeginBlockingCall();

  // Video decode thread.
  void DoVideoDecodeThread();
  AVCodecContext* OpenHardwareDecoder(AVStream* stream, const AVCodec* codec);
  AVCodecContext* OpenSoftwareDecoder(const AVCodec* codec);
  void DropVideoUntilTarget(VideoDecodeState& state);
  void OutputVideoFrame(VideoDecodeState& state);
  bool FillVideoBuffer(VideoDecodeState& state, AVFrame* frame, VideoBuffer* buffer, int64_t pts,
                       uint32_t flags);

  // Audio decode thread.
  void DoAudioDecodeThread();
  void DropAudioUntilTarget(AudioDecodeState& state);
  void OutputAudioFrame(AudioDecodeState& state);
  bool EnsureResampler(AudioDecodeState& state, const AVFrame* frame);

  void SendSeekCompleted(uint32_t serial);
  // The decode threads' pause after a pass: a pass that found work (sleep_ms 0) goes round at
  // once; an idle one sleeps once in 22 passes, and every pass while a seek waits for packets.
  void SleepAfterDecodePass(bool seek_pending, int sleep_ms, int32_t* idle_passes);

  platform::Thread demux_thread_;
  // Recording: the hooks stand where the demux thread calls them; no recording is made yet.
  uint8_t recording_ = 0;
  uint8_t enableStreamRecord_ = 0;
  uint8_t record_allowed_ = 0;
  uint8_t record_aborted_ = 0;
  int32_t stream_record_max_counts_ = 1;
  std::string url_;
  std::string user_agent_;
  std::string headers_;
  std::string device_ = "0";
  uint8_t hard_decode_ = 0;
  uint8_t d3d11va_ = 0;
  uint8_t dxva2_ = 0;
  std::atomic<bool> running_{false};
  int64_t start_time_ms_ = 0;
  // Whether the container carries a seek index for the video stream (mp4, mkv with cues): without
  // one (MPEG-TS), a precise seek starts earlier than its target.
  bool video_seek_index_ = false;
  // Monotonic ms at which the current blocking input call began; 0 before the first read.
  std::atomic<int64_t> read_start_ms_{0};
  // Set once the interrupt callback has logged a stop, so the line is written once.
  std::atomic<bool> interrupt_logged_{false};
  int32_t fps_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  CriticalSection position_lock_;
  int64_t play_position_ = 0;
  DecoderCommandQueue demux_commands_;
  DecoderCommandQueue video_commands_;
  DecoderCommandQueue audio_commands_;
  DecoderCommandQueue subtitle_commands_;
  std::unique_ptr<BufferPool<VideoBuffer>> video_buffers_;
  std::unique_ptr<BufferPool<AudioBuffer>> audio_buffers_;
  std::unique_ptr<BufferPool<SubtitleBufer>> subtitle_buffers_;
  std::deque<StringBuffer*> notify_buffers_;
  CriticalSection notify_lock_;
  FormatContextPtr format_context_;
  // The codec contexts are our own (made from the stream parameters); each decode thread frees
  // its own when it ends, the demux thread those of streams that got no thread.
  CodecContextPtr video_codec_context_;
  AVRational video_time_base_{21, 1};
  int32_t video_stream_index_ = -1;
  int32_t rotation_ = 0;
  std::unique_ptr<VideoBuffer> rotate_scratch_;
  CodecContextPtr audio_codec_context_;
  SwrContextPtr swr_context_;
  AVRational audio_time_base_{21, 1};
  int32_t audio_stream_index_ = -1;
  std::string audio_track_language_;
  CodecContextPtr subtitle_codec_context_;
  AVRational subtitle_time_base_{21, 1};
  int32_t subtitle_stream_index_ = -1;
  std::string subtitle_track_language_;
  std::atomic<int32_t> ref_{1};
};
