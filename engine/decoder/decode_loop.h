// The loop that every decode thread runs: it takes the thread's commands in order (packets,
// seeks, flushes, pause and resume, the end of the input), decodes one packet at a time, drops
// the items before a seek target and hands the others to the kind's DecodeOutput.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/decoder/decode_task.h"
#include "engine/decoder/decoder_command_queue.h"
#include "platform/event.h"

class DecodeOutput;

class DecodeLoop {
 public:
  // What the loop needs of the decoder that runs it.
  struct Seams {
    // Cleared when the decoder stops: the loop ends.
    const std::atomic<bool>& running;
    // Where seek completions go: the demux thread's inbox.
    DecoderCommandQueue& seek_answers;
    // The host's play position in ms, from which a relative seek is measured.
    std::function<int64_t()> play_position;
    // Queues a notification text; `seek` is the number an end report is tagged with.
    std::function<void(const char* text, uint32_t seek)> notify;
  };

  // `wake` is set by whatever gives the loop work: a command, a buffer of the output's pool come
  // free, the stop.
  DecodeLoop(DecoderCommandQueue& commands, platform::Event& wake, DecodeOutput& output,
             Seams seams);
  ~DecodeLoop();
  DecodeLoop(const DecodeLoop&) = delete;
  DecodeLoop& operator=(const DecodeLoop&) = delete;

  // Runs on the calling thread until the decoder stops, a DECODERCMD_QUIT comes or the output
  // can decode no more; true when it ended on a quit.
  bool Run();

 private:
  void HandleCommand(DecoderCommand* command);
  // True when it looked at an item.
  bool DropUntilTarget();
  void SendSeekCompleted();

  DecoderCommandQueue& commands_;
  platform::Event& wake_;
  DecodeOutput& output_;
  const Seams seams_;

  // The state of the run, the loop's thread's alone.
  std::unique_ptr<DecodeTask> task_;  // the packet being decoded, at most one
  bool seek_pending_ = false;
  bool relative_ = false;
  int64_t seek_target_ = 0;
  uint32_t seek_serial_ = 0;
  bool paused_ = false;
  bool quit_ = false;
};
