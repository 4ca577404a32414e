// The commands of the decoder's demux and decode threads, packets included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

enum DecoderCommandType : int32_t {
  DECODERCMD_VIDEOOPENED = 1,   // arg 0 opened, 3 failed
  DECODERCMD_AUDIOOPENED = 2,   // arg 0 opened, 4 failed
  DECODERCMD_SEEK = 3,          // value: fraction (to the demux thread) or ms (to a decoder)
  DECODERCMD_DECODEPACKET = 4,  // always a DecoderCommand_DecodePacket
  DECODERCMD_ENDOFSTREAM = 5,
  DECODERCMD_FLUSH = 6,  // arg: the flags of the seek it belongs to
  DECODERCMD_QUIT = 7,
  DECODERCMD_PAUSE = 8,
  DECODERCMD_RESUME = 9,
  DECODERCMD_SEEKCOMPLETED = 10,  // arg: kSeekCompletedByVideo or 0
};

// Bits of a seek's arg.
inline constexpr uint32_t kSeekRelative = 1;
inline constexpr uint32_t kSeekPrecise = 2;
// The arg of a seek completion from the video decoder: the seek's frame has come.
inline constexpr uint32_t kSeekCompletedByVideo = 1;

class DecoderCommand {
 public:
  explicit DecoderCommand(int32_t cmd) : cmd(cmd) {}
  DecoderCommand(int32_t cmd, std::string text, double value, uint32_t arg)
      : cmd(cmd), text(std::move(text)), value(value), arg(arg) {}
  virtual ~DecoderCommand() = default;
  DecoderCommand(const DecoderCommand&) = delete;
  DecoderCommand& operator=(const DecoderCommand&) = delete;

  // Takes value, arg, text and serial of `other`; cmd stays.
  void Assign(const DecoderCommand& other) {
    text = other.text;
    value = other.value;
    arg = other.arg;
    serial = other.serial;
  }

  int32_t cmd;
  std::string text;
  // Milliseconds targets are carried in double so that long inputs keep their precision.
  double value = 0;
  uint32_t arg = 0;
  // Identity of the seek a decoder's SEEK or SEEKCOMPLETED belongs to, so the demux thread can
  // tell a late completion of an earlier seek from that of the one it waits for.
  uint32_t serial = 0;
};

// A set of command types for DecoderCommandQueue::Pop, passed by value.
class DecoderCommandSet {
 public:
  constexpr DecoderCommandSet() = default;
  constexpr DecoderCommandSet(std::initializer_list<int32_t> types) {
    for (int32_t type : types) bits_ |= Bit(type);
  }
  constexpr bool Contains(int32_t type) const { return (bits_ & Bit(type)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  static constexpr uint32_t Bit(int32_t type) { return type >= 0 && type < 32 ? 1u << type : 0u; }
  uint32_t bits_ = 0;
};
