// The demux thread's state for one run of a Decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/decoder/decode_stream.h"
#include "engine/decoder/decoder.h"
#include "engine/record/pts_jump_guard.h"
#include "engine/record/recorder.h"
#include "platform/thread.h"

struct Decoder::DemuxState {
  // The input: opened, read, sought and closed by the demux thread alone.
  FormatContextPtr format_context;
  // The chosen streams until their decode threads take them over.
  std::unique_ptr<DecodeStream> video_stream;
  std::unique_ptr<DecodeStream> audio_stream;
  std::unique_ptr<DecodeStream> subtitle_stream;
  int64_t start_time_ms = 0;
  // Whether the container carries a seek index for the video stream (mp4, mkv with cues): without
  // one (MPEG-TS), a precise seek starts earlier than its target.
  bool video_seek_index = false;
  int32_t error = 0;
  bool video_opened = false;
  bool audio_opened = false;
  bool prepared = false;
  bool paused = false;
  bool seek_pending = false;
  bool end_of_input = false;
  platform::Thread video_thread;
  platform::Thread audio_thread;
  platform::Thread subtitle_thread;
  int64_t stat_start_us = 0;
  int32_t stat_count = 0;
  // Serial of the seek whose completion is awaited, and the last one handed out.
  uint32_t seek_serial = 0;
  // Serial of the last seek handed to the decoders while the video decoder has not answered it
  // (0: none). With audio the audio decoder may answer first and end the pending state, but the
  // video decoder gives out the seek's frame only once it has the packets past it: reading goes
  // on for it although paused, so that a seek while paused shows its frame.
  uint32_t frame_serial = 0;
  uint32_t last_serial = 0;
  // Number of the last IDecoder::Seek taken, which tags the end reports.
  uint32_t seek_request = 0;
  // Monotonic ms since which the packet queue has been full, 0 while it has room.
  int64_t full_since_ms = 0;
  // Monotonic ms of the first read of an unbroken run of failed reads, 0 while reads succeed.
  int64_t failing_since_ms = 0;
  // Never reset, not on a seek either: a seek while recording is a jump.
  PtsJumpGuard pts_jump_guard;
  // The recording, null when none runs: started after the stream choice when the stream itself
  // was opened with recording on, let go once completed or dropped. One still open goes with
  // this state at the thread's very end, silently.
  std::unique_ptr<Recorder> recorder;
};
