// Test access to a Decoder's fields, for the suites that look inside it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/decoder/decoder.h"

// Reads the decoder's configuration fields and how many packets wait for its decoders.
class DecoderTestPeer {
 public:
  explicit DecoderTestPeer(Decoder* decoder) : decoder_(decoder) {}
  bool hard_decode() const { return decoder_->hard_decode_ != 0; }
  bool d3d11va() const { return decoder_->hardware_.d3d11va; }
  bool dxva2() const { return decoder_->hardware_.dxva2; }
  bool record() const { return decoder_->enableStreamRecord_ != 0; }
  const std::string& device() const { return decoder_->hardware_.device; }
  const std::string& user_agent() const { return decoder_->user_agent_; }
  const std::string& headers() const { return decoder_->headers_; }
  int32_t queued_packets() const {
    return decoder_->video_commands_.GetPacketCount() + decoder_->audio_commands_.GetPacketCount();
  }

 private:
  Decoder* decoder_;
};
