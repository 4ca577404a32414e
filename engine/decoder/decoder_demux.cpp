// Decoder, demux thread: start of the decode threads, commands, reading, seeking, end of input
// and the stop.
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

#include "core/config.h"
#include "core/trace_log.h"
#include "engine/decoder/decode_stream.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/decoder_command_decode_packet.h"
#include "engine/decoder/demux_state.h"
#include "engine/notify_text.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kDecodeThreadJoinMs = 5000;

// How long a full queue is looked at every 1 ms while a seek waits: decoders that take packets
// make room well within it, one packet at a time.
constexpr int64_t kSeekFullQueueMs = 200;

// The input's duration in ms, 0 when unknown.
int64_t DurationMs(const AVFormatContext* input) {
  if (input == nullptr || input->duration == AV_NOPTS_VALUE || input->duration <= 0) return 0;
  return input->duration / 1000;
}

// How far before its target a precise seek starts on an input without a seek index.
constexpr int64_t kUnindexedPreciseLeadMs = 3000;

// Where av_seek_frame is sent for a seek to `target_ms`. Without a seek index (MPEG-TS, raw
// streams) FFmpeg lands on any packet before the target, and video resumes only at the next key
// frame, which may lie past the target: a precise seek then starts a few seconds earlier, and the
// decode threads drop what comes before the target as they do for every precise seek.
int64_t SeekPositionMs(bool unindexed_video, int64_t target_ms, int64_t start_time_ms,
                       bool precise) {
  if (!precise || !unindexed_video) return target_ms;
  return std::max(start_time_ms, target_ms - kUnindexedPreciseLeadMs);
}

// 0 when the read that ends the input met its real end, else the error that broke the input off:
// AVERROR_EXIT for a stalled read, or an I/O error behind a demuxer's AVERROR_EOF (a failed read
// marks the I/O as ended too; FFmpeg's http fails a body shorter than its Content-Length with
// EIO). A server that closes a stream of no announced length cannot be told from its end.
int InputBrokenBy(int read_result, const AVFormatContext* input) {
  if (read_result != AVERROR_EOF) return read_result;
  const AVIOContext* io = input->pb;
  if (io == nullptr || io->error == 0 || io->error == AVERROR_EOF) return 0;
  return io->error;
}

}  // namespace

void Decoder::DoDemuxThread() {
  DemuxState state;
  state.error = OpenInput(state);
  bool leave_at_once = state.error != 0;
  if (!leave_at_once) {
    StartDecodeThreads(state);
    state.video_opened = state.video_opened || video_stream_index_ == -1;
    state.audio_opened = state.audio_opened || audio_stream_index_ == -1;
  }

  bool failed_after_reports = false;
  while (!leave_at_once && running_.load()) {
    const DecoderCommandSet excluded =
        state.seek_pending ? DecoderCommandSet{DECODERCMD_SEEK} : DecoderCommandSet{};
    const bool took_command = [&] {
      DecoderCommand* command = demux_commands_.Pop(excluded);
      if (command == nullptr) return false;
      HandleDemuxCommand(state, command);
      delete command;
      return true;
    }();
    // A pass that took a command goes round at once: more may wait. Otherwise the thread waits
    // for its event (a command, the stop) as long as it would poll.
    auto idle = [&](uint32_t ms) {
      if (!took_command) demux_wake_.Wait(ms);
    };
    if (!state.prepared) {
      if (!PrepareIfReported(state)) {
        idle(20);
        continue;
      }
      if (state.error != 0) {
        failed_after_reports = true;
        break;
      }
    }
    const bool seeking = state.seek_pending || state.frame_serial != 0;
    if (state.paused && !seeking) {
      idle(20);
      continue;
    }
    if (video_commands_.GetPacketCount() + audio_commands_.GetPacketCount() >= kMaxQueuedPackets) {
      // While a seek waits, the decoders empty the queue fast and it is looked at every 1 ms; a
      // queue that stays full meanwhile has a decoder that takes nothing (paused, or a video
      // stream that ended before the target), and is looked at as when nothing waits.
      const int64_t now = av_gettime_relative() / 1000;
      if (state.full_since_ms == 0) state.full_since_ms = now;
      idle(seeking && now - state.full_since_ms < kSeekFullQueueMs ? 1 : 20);
      continue;
    }
    state.full_since_ms = 0;
    if (state.end_of_input) {
      idle(10);
      continue;
    }
    ReadPacket(state);
  }

  // Ending. A stop lets the decode threads leave by themselves; a failed report tells them.
  if (failed_after_reports) {
    PushToDecoders(DECODERCMD_QUIT, 0, 0, 0);
  }
  if (!leave_at_once) StopDecodeThreads(state);
  if (state.error != 0) {
    PushNotify(notify::PrepareFailed(state.error).c_str());
  }
  CloseInput(state);
  if (ref_.fetch_sub(1) - 1 >= 1) {
    // The caller has not released the decoder yet (a failed preparation): stay until it does,
    // which sets the event.
    while (ref_.load() >= 1) demux_wake_.Wait(1000);
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoDemuxThread end", static_cast<void*>(this));
}

bool Decoder::StartDecodeThread(platform::Thread* thread, uint32_t (*entry)(void*),
                                const char* name, std::unique_ptr<DecodeStream> stream) {
  auto* start = new DecodeThreadStart{this, std::move(stream)};
  if (!thread->Start(entry, start, name)) {
    delete start;
    return false;
  }
  return true;
}

void Decoder::StartDecodeThreads(DemuxState& state) {
  if (video_stream_index_ != -1) {
    if (StartDecodeThread(&state.video_thread, &Decoder::VideoDecodeThreadEntry, "video-decode",
                          std::move(state.video_stream))) {
      TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p create video_decoder_thread tid-%d",
                 static_cast<void*>(this), static_cast<int>(state.video_thread.Id()));
    } else {
      // Its report would never come: count it as a decoder that could not be opened.
      state.error = notify::kPrepareVideoDecoderFailed;
      state.video_opened = true;
    }
  } else {
    PushNotify(notify::TypeOnly(notify::kVideoDecodeCompleted).c_str());
  }
  if (audio_stream_index_ != -1) {
    if (StartDecodeThread(&state.audio_thread, &Decoder::AudioDecodeThreadEntry, "audio-decode",
                          std::move(state.audio_stream))) {
      TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p create audio_decoder_thread tid-%d",
                 static_cast<void*>(this), static_cast<int>(state.audio_thread.Id()));
    } else {
      state.error = notify::kPrepareAudioDecoderFailed;
      state.audio_opened = true;
    }
  } else {
    PushNotify(notify::TypeOnly(notify::kAudioDecodeCompleted).c_str());
  }
  // Nobody waits for the subtitle decoder: it reports no open.
  if (subtitle_stream_index_ != -1 &&
      StartDecodeThread(&state.subtitle_thread, &Decoder::SubtitleDecodeThreadEntry,
                        "subtitle-decode", std::move(state.subtitle_stream))) {
    TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p create subtitle_decoder_thread tid-%d",
               static_cast<void*>(this), static_cast<int>(state.subtitle_thread.Id()));
  } else {
    // A thread that did not start reads nothing: its packets must not pile up.
    subtitle_stream_index_ = -1;
    PushNotify(notify::TypeOnly(notify::kSubtitleDecodeCompleted).c_str());
  }
}

void Decoder::HandleDemuxCommand(DemuxState& state, DecoderCommand* command) {
  switch (command->cmd) {
    case DECODERCMD_VIDEOOPENED:
      if (command->arg != 0) state.error = static_cast<int32_t>(command->arg);
      state.video_opened = true;
      break;
    case DECODERCMD_AUDIOOPENED:
      if (command->arg != 0) state.error = static_cast<int32_t>(command->arg);
      state.audio_opened = true;
      break;
    case DECODERCMD_SEEK:
      DoSeek(state, command->value, command->arg, command->serial);
      break;
    case DECODERCMD_PAUSE:
      state.paused = true;
      break;
    case DECODERCMD_RESUME:
      state.paused = false;
      break;
    case DECODERCMD_SEEKCOMPLETED:
      // A relative seek is answered by two decoders; the later answer must not end the pending
      // state of a seek that started after the first one.
      if (state.seek_pending && command->serial == state.seek_serial) state.seek_pending = false;
      if (command->arg == kSeekCompletedByVideo && command->serial == state.frame_serial) {
        state.frame_serial = 0;
      }
      PushNotify(notify::TypeOnly(notify::kSeekCompleted).c_str());
      break;
    default:
      break;
  }
}

bool Decoder::PrepareIfReported(DemuxState& state) {
  if (!state.video_opened || !state.audio_opened) return false;
  state.prepared = true;
  if (state.error != 0) return true;
  PushNotify(notify::Prepared(DurationMs(state.format_context.get()), audio_stream_index_ != -1,
                              video_stream_index_ != -1)
                 .c_str());
  return true;
}

void Decoder::PushToDecoders(int32_t cmd, double value, uint32_t arg, uint32_t serial) {
  for (DecoderCommandQueue* queue : {&video_commands_, &audio_commands_, &subtitle_commands_}) {
    auto* command = new DecoderCommand(cmd, "", value, arg);
    command->serial = serial;
    queue->Push(command);
  }
}

void Decoder::ReadPacket(DemuxState& state) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) {
    demux_wake_.Wait(20);
    return;
  }
  BeginBlockingCall(kReadTimeoutMs);
  const int ret = av_read_frame(state.format_context.get(), packet.get());
  if (ret >= 0) {
    state.failing_since_ms = 0;
    if (state.recorder) state.recorder->Write(packet.get());
    if (packet->stream_index == video_stream_index_) {
      TraceWrite(TRACE_LEVEL_VERBOSE, false, "get video packet: pts = %d",
                 static_cast<int32_t>(packet->pts));
      // The guard sees every video packet, recorded or not.
      if (state.pts_jump_guard.Jumped(packet->pts) && state.recorder) {
        state.recorder->Discontinuity();
        state.recorder.reset();
      }
      ++state.stat_count;
      video_commands_.Push(new DecoderCommand_DecodePacket(std::move(packet)));
    } else if (packet->stream_index == audio_stream_index_) {
      TraceWrite(TRACE_LEVEL_VERBOSE, false, "get audio packet: pts = %d",
                 static_cast<int32_t>(packet->pts));
      audio_commands_.Push(new DecoderCommand_DecodePacket(std::move(packet)));
    } else if (packet->stream_index == subtitle_stream_index_) {
      // Its text is the subtitle decoder's to read: the demux thread logs the time alone.
      TraceWrite(TRACE_LEVEL_VERBOSE, false, "get subTitle pakcet: pts = %d",
                 static_cast<int32_t>(packet->pts));
      subtitle_commands_.Push(new DecoderCommand_DecodePacket(std::move(packet)));
    }
    int32_t elapsed_ms = 0;
    if (FpsStatElapsed(&state.stat_start_us, &elapsed_ms)) {
      TraceWrite(TRACE_LEVEL_VERBOSE, true, "[stat] video receive %d cost %d", state.stat_count,
                 elapsed_ms);
      state.stat_count = 0;
    }
    return;
  }

  packet.reset();
  if (ret == AVERROR_EOF || ret == AVERROR_EXIT) {
    QueueEndOfInput(state, InputBrokenBy(ret, state.format_context.get()));
  } else {
    // Other errors are retried, but a read that keeps failing (a connection reset, a server gone
    // mid-file) ends like a stalled one instead of freezing the playback silently.
    const int64_t now = av_gettime_relative() / 1000;
    if (state.failing_since_ms == 0) {
      state.failing_since_ms = now;
      TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p av_read_frame error %d - %s",
                 static_cast<void*>(this), ret, AvErrorText(ret).c_str());
    } else if (now - state.failing_since_ms >= kReadTimeoutMs) {
      TraceWrite(TRACE_LEVEL_INFO, true,
                 "[warn] Decoder-%p reads failing for %lld ms: end of input",
                 static_cast<void*>(this), static_cast<long long>(now - state.failing_since_ms));
      state.failing_since_ms = 0;
      QueueEndOfInput(state, ret);
    }
  }
  // Retried after a pause, which a command or the stop cuts short.
  demux_wake_.Wait(20);
}

void Decoder::QueueEndOfInput(DemuxState& state, int broken_by) {
  // Empty packets drain the decoders of the frames they still hold.
  for (DecoderCommandQueue* queue : {&video_commands_, &audio_commands_}) {
    if (PacketPtr drain{av_packet_alloc()}) {
      queue->Push(new DecoderCommand_DecodePacket(std::move(drain)));
    }
  }
  PushToDecoders(DECODERCMD_ENDOFSTREAM, 0, 0, state.seek_request);
  state.end_of_input = true;
  // A read abandoned because the decoder stops is no end of the input: that recording goes with
  // the demux state, silently.
  if (state.recorder && running_.load()) {
    // Only the real end makes a recording whole.
    if (broken_by == 0) {
      state.recorder->Complete();
    } else {
      state.recorder->BrokenOff(broken_by);
    }
    state.recorder.reset();
  }
}

bool Decoder::SeekOffsetMs(int64_t duration_ms, double pos, int64_t* offset_ms) {
  // The fraction comes from the host: anything that does not give a sane time is dropped.
  const double offset = static_cast<double>(duration_ms) * pos;
  if (!std::isfinite(offset) || std::fabs(offset) > 1e15) return false;
  *offset_ms = static_cast<int64_t>(offset);
  return true;
}

void Decoder::DoSeek(DemuxState& state, double pos, uint32_t arg, uint32_t request) {
  // Whatever becomes of the seek, the input's end is from now on the end of the play after it.
  state.seek_request = request;
  state.end_of_input = false;
  const int64_t duration_ms = DurationMs(state.format_context.get());
  if (duration_ms <= 0) return;
  bool relative = (arg & kSeekRelative) != 0;
  const bool precise = (arg & kSeekPrecise) != 0;
  int64_t offset_ms = 0;
  if (!SeekOffsetMs(duration_ms, pos, &offset_ms)) return;
  int64_t target_ms = state.start_time_ms + offset_ms;

  for (DecoderCommandQueue* queue : {&video_commands_, &audio_commands_, &subtitle_commands_}) {
    queue->RemoveAll(DECODERCMD_ENDOFSTREAM);
    queue->RemoveAll(DECODERCMD_DECODEPACKET);
  }
  int64_t current = 0;
  if (relative) {
    current = GetPlayPosition();
    target_ms = current + offset_ms;
  }
  // Times are those of the streams, which begin at the start time; the duration does not. A
  // target outside the input goes to its nearer end: the start, or the last key frame before the
  // end, where the input lands when sought at its end. It must still be sought: the packets just
  // removed left the decoders with references to pictures they will never get.
  const int64_t from_start = target_ms - state.start_time_ms;
  const bool outside = from_start >= duration_ms || from_start < 0;
  if (outside) {
    target_ms = state.start_time_ms + (from_start < 0 ? 0 : duration_ms);
    // No time relative to the position is left to aim at: the place itself is the target.
    relative = false;
    arg &= ~kSeekRelative;
  }
  if (!relative) {
    TraceWrite(TRACE_LEVEL_INFO, false, "video_buffers_ Clear");
    video_buffers_->Clear();
    audio_buffers_->Clear();
    subtitle_buffers_->Clear();
  }

  BeginBlockingCall(kReadTimeoutMs);
  const bool unindexed_video = video_stream_index_ != -1 && !state.video_seek_index;
  const int64_t seek_ms = SeekPositionMs(unindexed_video, target_ms, state.start_time_ms, precise);
  const int ret =
      av_seek_frame(state.format_context.get(), -1, seek_ms * 1000, AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p av_seek_frame error %d - %s",
               static_cast<void*>(this), ret, AvErrorText(ret).c_str());
  }
  // The flags go with the flush: on an absolute seek each decoder empties its own pool again.
  PushToDecoders(DECODERCMD_FLUSH, 0, arg, 0);
  state.frame_serial = 0;
  if (state.paused || precise) {
    // At an end the decoders take the first frame the input landed on.
    const int64_t target = outside ? -1 : relative ? offset_ms : (precise ? target_ms : -1);
    state.seek_serial = ++state.last_serial;
    PushToDecoders(DECODERCMD_SEEK, static_cast<double>(target), arg, state.seek_serial);
    state.seek_pending = true;
    if (video_answers_seeks_) state.frame_serial = state.seek_serial;
  }
  TraceWrite(TRACE_LEVEL_INFO, false,
             "av_seek_frame seek_pts = %lld, curpts = %lld ,totaltime = %lld, pos = %f, ",
             static_cast<long long>(target_ms), static_cast<long long>(current),
             static_cast<long long>(duration_ms), pos);
}

void Decoder::StopDecodeThreads(DemuxState& state) {
  struct Waited {
    platform::Thread* thread;
    const char* name;
    const char* timeout_line;
  };
  const Waited threads[] = {
      {&state.subtitle_thread, "subtitle_decoder_thread",
       "[warn] Decoder-%p WaitForSingleObject subtitle_decoder_thread(tid=%d) timeout running-%d "
       "ret-%d"},
      {&state.audio_thread, "audio_decoder_thread",
       "[warn] Decoder-%p WaitForSingleObject audio_decoder_thread(tid=%d) timeout running-%d "
       "ret-%d"},
      {&state.video_thread, "video_decoder_thread",
       "[warn] Decoder-%p WaitForSingleObject video_decoder_thread(tid=%d) timeout running-%d "
       "ret=%d"},
  };
  for (const Waited& waited : threads) {
    platform::Thread& thread = *waited.thread;
    if (!thread.IsStarted()) continue;
    const int tid = static_cast<int>(thread.Id());
    TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p wait %s(tid=%d) start running-%d",
               static_cast<void*>(this), waited.name, tid, running_.load() ? 1 : 0);
    const uint32_t ret = thread.Join(kDecodeThreadJoinMs);
    if (ret != platform::WAIT_OBJECT_0) {
      TraceWrite(TRACE_LEVEL_INFO, true, waited.timeout_line, static_cast<void*>(this), tid,
                 running_.load() ? 1 : 0, static_cast<int>(ret));
      // The thread still uses this decoder and its codec context: freeing them under it would be
      // worse than a late stop.
      thread.Join(platform::INFINITE);
    }
    thread.Close();
    TraceWrite(TRACE_LEVEL_INFO, false, "Decoder-%p wait %s end running-%d",
               static_cast<void*>(this), waited.name, running_.load() ? 1 : 0);
  }
}

void Decoder::CloseInput(DemuxState& state) { state.format_context.reset(); }
