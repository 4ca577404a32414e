// A decoder command that carries one demuxed packet (an empty packet drains the decoder).
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/decoder/decoder_command.h"

class DecoderCommand_DecodePacket : public DecoderCommand {
 public:
  // Takes ownership of the packet.
  explicit DecoderCommand_DecodePacket(AVPacket* packet)
      : DecoderCommand(DECODERCMD_DECODEPACKET), packet_(packet) {}
  ~DecoderCommand_DecodePacket() override { av_packet_free(&packet_); }

  // Hands the packet over; the command no longer frees it.
  AVPacket* TakePacket() {
    AVPacket* packet = packet_;
    packet_ = nullptr;
    return packet;
  }

 private:
  AVPacket* packet_;
};
