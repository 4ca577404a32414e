// A decoder command that carries one demuxed packet (an empty packet drains the decoder).
#pragma once

#include <utility>

#include "engine/decoder/decoder_command.h"
#include "gpu/ffmpeg_ptr.h"

class DecoderCommand_DecodePacket : public DecoderCommand {
 public:
  explicit DecoderCommand_DecodePacket(PacketPtr packet)
      : DecoderCommand(DECODERCMD_DECODEPACKET), packet_(std::move(packet)) {}

  // Hands the packet over; the command no longer holds it.
  PacketPtr TakePacket() { return std::move(packet_); }

 private:
  PacketPtr packet_;
};
