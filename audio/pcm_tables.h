// Sample widening and narrowing between 8-bit unsigned and 16-bit signed PCM.
#pragma once

#include <array>
#include <cstdint>

namespace pcm_detail {

constexpr std::array<int16_t, 256> MakePcm8To16Table() {
  std::array<int16_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int s;
    if (v == 0) {
      s = -32768;
    } else if (v == 255) {
      s = 32767;
    } else if (v < 128) {
      s = (v - 128) * 254;
    } else {
      s = (v - 128) * 258;
    }
    table[v] = static_cast<int16_t>(s);
  }
  return table;
}

}  // namespace pcm_detail

// 8-bit sample (128 silence) to 16-bit: 0 -> -32768, 128 -> 0, 255 -> 32767. Constant data, so no
// thread can read it half-built.
inline constexpr std::array<int16_t, 256> Pcm8To16Table = pcm_detail::MakePcm8To16Table();

// The table is constant: nothing is left to build. Kept for callers that ask for it.
inline void PcmInitTables() {}

// 16-bit to 8-bit: the high byte with its top bit inverted. Gives every widened byte back.
constexpr uint8_t PcmNarrow(int32_t s) { return static_cast<uint8_t>((s + 32768) >> 8); }

static_assert(Pcm8To16Table[1] == -32258 && Pcm8To16Table[127] == -254 &&
              Pcm8To16Table[129] == 258 && Pcm8To16Table[254] == 32508);
