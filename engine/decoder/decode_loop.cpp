// DecodeLoop: the commands, the seek, flush and pause state and the dropping of items before a
// seek target; the kind's DecodeOutput adds where its items go.
#include "engine/decoder/decode_loop.h"

#include <utility>

#include "engine/decoder/decode_output.h"
#include "engine/decoder/decoder_command_decode_packet.h"
#include "engine/notify_text.h"
#include "orvel/decoder_buffers.h"
#include "platform/result.h"

namespace {

// A task in hand waits for room in the output, which sets the event when a buffer of its pool
// comes free. The output is a seam the loop does not see into, so that wait alone keeps a bound,
// as a safety net: an output whose state changed without setting the event is looked at again.
constexpr uint32_t kOutputWaitMs = 100;

}  // namespace

DecodeLoop::DecodeLoop(DecoderCommandQueue& commands, platform::Event& wake, DecodeOutput& output,
                       Seams seams)
    : commands_(commands), wake_(wake), output_(output), seams_(std::move(seams)) {}

DecodeLoop::~DecodeLoop() = default;

bool DecodeLoop::Run() {
  while (seams_.running.load() && !quit_ && !output_.ended()) {
    bool progress = false;
    // One packet at a time: the next waits until the current one is used up, and none is taken
    // while paused unless a seek needs them.
    const bool hold_packets = task_ != nullptr || (paused_ && !seek_pending_);
    const DecoderCommandSet excluded =
        hold_packets ? DecoderCommandSet{DECODERCMD_DECODEPACKET, DECODERCMD_ENDOFSTREAM}
                     : DecoderCommandSet{};
    if (DecoderCommand* command = commands_.Pop(excluded)) {
      HandleCommand(command);
      delete command;
      progress = true;
    }
    if (seek_pending_ && task_) progress |= DropUntilTarget();
    if (!seek_pending_ && task_) progress |= output_.Output(task_);

    // A pass that got nowhere waits for what it lacks: a command or the stop, which set the
    // event, or with a task in hand room in the output. Its hold on packets is the one it popped
    // with (a pass that changed it got somewhere), so the queue wakes it for no packet it holds.
    if (!progress && seams_.running.load()) {
      wake_.Wait(task_ ? kOutputWaitMs : platform::INFINITE);
    }
  }
  return quit_;
}

void DecodeLoop::HandleCommand(DecoderCommand* command) {
  switch (command->cmd) {
    case DECODERCMD_SEEK:
      task_.reset();
      seek_target_ = static_cast<int64_t>(command->value);
      seek_pending_ = true;
      relative_ = output_.TakesRelativeSeeks() && (command->arg & kSeekRelative) != 0;
      seek_serial_ = command->serial;
      break;
    case DECODERCMD_DECODEPACKET: {
      PacketPtr packet = static_cast<DecoderCommand_DecodePacket*>(command)->TakePacket();
      if (packet) {
        const bool absolute_target = seek_pending_ && !relative_ && seek_target_ >= 0;
        output_.BeforeDecode(*packet, absolute_target ? seek_target_ : -1);
      }
      task_ = std::make_unique<DecodeTask>(output_.decoding(), std::move(packet),
                                           seek_pending_ ? VIDEOBUFFER_FLAG_SEEK : 0);
      break;
    }
    case DECODERCMD_ENDOFSTREAM:
      // The input ended before the target: the seek is over, or every later seek would wait
      // behind it for good.
      if (seek_pending_) {
        if (output_.ReportsSeek(relative_)) SendSeekCompleted();
        seek_pending_ = false;
        relative_ = false;
      }
      // Tagged with the seek whose play it ends, beside the text: what a host reads is the type
      // alone.
      seams_.notify(notify::TypeOnly(output_.completed_type()).c_str(), command->serial);
      break;
    case DECODERCMD_FLUSH:
      avcodec_flush_buffers(output_.decoding());
      output_.Flushed();
      // The input moved: the target of an earlier seek lies in the old place and may never come.
      // A seek that has a target of its own sends it after this flush.
      seek_pending_ = false;
      relative_ = false;
      // The demux thread emptied the pools before the input moved, so an item of the old
      // position that waited for room may have gone in since: none may follow the seek. A
      // relative seek leaves each pool to its thread at the target, but a kind that takes every
      // target as absolute cannot tell its old items from the new there, so it empties it now.
      if ((command->arg & kSeekRelative) == 0 || !output_.TakesRelativeSeeks()) {
        task_.reset();
        output_.ClearPool();
      }
      break;
    case DECODERCMD_QUIT:
      quit_ = true;
      break;
    case DECODERCMD_PAUSE:
      paused_ = true;
      break;
    case DECODERCMD_RESUME:
      paused_ = false;
      break;
    default:
      break;
  }
}

bool DecodeLoop::DropUntilTarget() {
  bool looked = false;
  while (seams_.running.load() && task_ && output_.HasItem(*task_)) {
    looked = true;
    int64_t t = 0;
    // An item without a time cannot be placed: it counts as having reached the target.
    const bool stamped = output_.ItemTime(*task_, &t);
    if (relative_) {
      if (output_.RelativeSeekReached(seek_target_, t, seams_.play_position()) || !stamped) {
        seek_pending_ = false;
        relative_ = false;
        if (output_.ReportsSeek(true)) SendSeekCompleted();
        output_.RelativeSeekDone(seek_target_, t);
        break;
      }
    } else if (seek_target_ < 0 || t >= seek_target_ || !stamped) {
      seek_pending_ = false;
      if (output_.ReportsSeek(false)) SendSeekCompleted();
      break;
    }
    output_.DropItem(task_);
  }
  if (task_ && !output_.HasItem(*task_)) {
    task_.reset();
    looked = true;
  }
  return looked;
}

void DecodeLoop::SendSeekCompleted() {
  auto* command = new DecoderCommand(DECODERCMD_SEEKCOMPLETED, "", 0,
                                     output_.IsVideo() ? kSeekCompletedByVideo : 0);
  command->serial = seek_serial_;
  seams_.seek_answers.Push(command);
}
