// Decoder, the decode loop that every decode thread runs: its commands, the seek, flush and pause
// state and the dropping of items before a seek target; each kind's DecodeOutput adds where its
// items go.
#include <utility>

#include "core/trace_log.h"
#include "engine/decoder/decode_output.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/decoder_command_decode_packet.h"
#include "engine/notify_text.h"

namespace {

constexpr uint32_t kIdleWaitMs = 5;

}  // namespace

struct Decoder::DecodeLoopState {
  std::unique_ptr<DecodeTask> task;
  bool seek_pending = false;
  bool relative = false;
  int64_t seek_target = 0;
  uint32_t seek_serial = 0;
  bool paused = false;
  bool quit = false;
};

bool Decoder::RunDecodeLoop(DecoderCommandQueue& commands, platform::Event& wake,
                            DecodeOutput& output) {
  DecodeLoopState loop;
  while (running_.load() && !loop.quit && !output.ended()) {
    bool progress = false;
    // One packet at a time: the next waits until the current one is used up, and none is taken
    // while paused unless a seek needs them.
    const bool hold_packets = loop.task != nullptr || (loop.paused && !loop.seek_pending);
    const DecoderCommandSet excluded =
        hold_packets ? DecoderCommandSet{DECODERCMD_DECODEPACKET, DECODERCMD_ENDOFSTREAM}
                     : DecoderCommandSet{};
    if (DecoderCommand* command = commands.Pop(excluded)) {
      HandleDecodeCommand(loop, output, command);
      delete command;
      progress = true;
    }
    if (loop.seek_pending && loop.task) progress |= DropUntilTarget(loop, output);
    if (!loop.seek_pending && loop.task) progress |= output.Output(loop.task);

    // A pass that got nowhere waits for what it lacks (a command, a free buffer: both set the
    // event), no longer than the thread would poll.
    if (!progress && running_.load()) wake.Wait(kIdleWaitMs);
  }
  return loop.quit;
}

void Decoder::HandleDecodeCommand(DecodeLoopState& loop, DecodeOutput& output,
                                  DecoderCommand* command) {
  switch (command->cmd) {
    case DECODERCMD_SEEK:
      loop.task.reset();
      loop.seek_target = static_cast<int64_t>(command->value);
      loop.seek_pending = true;
      loop.relative = output.TakesRelativeSeeks() && (command->arg & kSeekRelative) != 0;
      loop.seek_serial = command->serial;
      break;
    case DECODERCMD_DECODEPACKET: {
      PacketPtr packet = static_cast<DecoderCommand_DecodePacket*>(command)->TakePacket();
      if (packet) {
        const bool absolute_target = loop.seek_pending && !loop.relative && loop.seek_target >= 0;
        output.BeforeDecode(*packet, absolute_target ? loop.seek_target : -1);
      }
      loop.task = std::make_unique<DecodeTask>(output.decoding(), std::move(packet),
                                               loop.seek_pending ? VIDEOBUFFER_FLAG_SEEK : 0);
      break;
    }
    case DECODERCMD_ENDOFSTREAM:
      // The input ended before the target: the seek is over, or every later seek would wait
      // behind it for good.
      if (loop.seek_pending) {
        if (output.ReportsSeek(loop.relative)) SendSeekCompleted(loop.seek_serial, output);
        loop.seek_pending = false;
        loop.relative = false;
      }
      // Tagged with the seek whose play it ends, beside the text: what a host reads is the type
      // alone.
      PushNotify(notify::TypeOnly(output.completed_type()).c_str(), command->serial);
      break;
    case DECODERCMD_FLUSH:
      avcodec_flush_buffers(output.decoding());
      output.Flushed();
      // The demux thread emptied the pools before the input moved, so an item of the old
      // position that waited for room may have gone in since: none may follow the seek. A
      // relative seek leaves each pool to its thread at the target, but a kind that takes every
      // target as absolute cannot tell its old items from the new there, so it empties it now.
      if ((command->arg & kSeekRelative) == 0 || !output.TakesRelativeSeeks()) {
        loop.task.reset();
        output.ClearPool();
      }
      break;
    case DECODERCMD_QUIT:
      loop.quit = true;
      break;
    case DECODERCMD_PAUSE:
      loop.paused = true;
      break;
    case DECODERCMD_RESUME:
      loop.paused = false;
      break;
    default:
      break;
  }
}

bool Decoder::DropUntilTarget(DecodeLoopState& loop, DecodeOutput& output) {
  bool looked = false;
  while (running_.load() && loop.task && output.HasItem(*loop.task)) {
    looked = true;
    int64_t t = 0;
    // An item without a time cannot be placed: it counts as having reached the target.
    const bool stamped = output.ItemTime(*loop.task, &t);
    if (loop.relative) {
      if (output.RelativeSeekReached(loop.seek_target, t, GetPlayPosition()) || !stamped) {
        loop.seek_pending = false;
        loop.relative = false;
        if (output.ReportsSeek(true)) SendSeekCompleted(loop.seek_serial, output);
        output.RelativeSeekDone(loop.seek_target, t);
        break;
      }
    } else if (loop.seek_target < 0 || t >= loop.seek_target || !stamped) {
      loop.seek_pending = false;
      if (output.ReportsSeek(false)) SendSeekCompleted(loop.seek_serial, output);
      break;
    }
    output.DropItem(loop.task);
  }
  if (loop.task && !output.HasItem(*loop.task)) {
    loop.task.reset();
    looked = true;
  }
  return looked;
}

void Decoder::SendSeekCompleted(uint32_t serial, const DecodeOutput& output) {
  auto* command = new DecoderCommand(DECODERCMD_SEEKCOMPLETED, "", 0,
                                     output.IsVideo() ? kSeekCompletedByVideo : 0);
  command->serial = serial;
  demux_commands_.Push(command);
}
