// PNG files with stored (uncompressed) deflate blocks: no compression library needed, and a saved
// frame is only for a developer's eyes.
#include "png_writer.h"

#include <array>
#include <cstdio>
#include <vector>

namespace {

// Builds the whole picture in memory, then writes it to disk in one go. WritePng lays out the
// rows, wraps them in a zlib stream and passes header and stream to PutChunk, which frames each
// with its length and CRC. Calls share nothing but the CRC table, filled on first use.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutChunk(std::vector<uint8_t>* file, const char type[4], const std::vector<uint8_t>& data) {
  PutU32(file, static_cast<uint32_t>(data.size()));
  // Taken after the length, since the CRC covers type and data only. For IEND, which has no data,
  // it covers just the four letters.
  const size_t start = file->size();
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), data.begin(), data.end());
  PutU32(file, Crc32(file->data() + start, file->size() - start));
}

}  // namespace

bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height) {
  // Filter byte 0 before each row, then the zlib stream of stored blocks.
  std::vector<uint8_t> raw;
  const size_t row = size_t{width} * 4;
  raw.reserve((row + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba + y * row, rgba + (y + 1) * row);
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  // Adler-32 runs over the raw rows, without the block headers added below.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  size_t offset = 0;
  do {
    // A block's length has 16 bits: 100 x 200 pixels give 401 x 200 = 80200 raw bytes, so blocks
    // of 65535 and 14665.
    const size_t n = std::min<size_t>(65535, raw.size() - offset);
    const bool last = offset + n == raw.size();
    zlib.push_back(last ? 1 : 0);
    // Low byte first, unlike PutU32, then the length's complement.
    zlib.push_back(static_cast<uint8_t>(n));
    zlib.push_back(static_cast<uint8_t>(n >> 8));
    zlib.push_back(static_cast<uint8_t>(~n));
    zlib.push_back(static_cast<uint8_t>(~n >> 8));
    zlib.insert(zlib.end(), raw.data() + offset, raw.data() + offset + n);
    offset += n;
  } while (offset < raw.size());
  PutU32(&zlib, (b << 16) | a);

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutU32(&header, width);
  PutU32(&header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  PutChunk(&file, "IHDR", header);
  PutChunk(&file, "IDAT", zlib);
  PutChunk(&file, "IEND", {});

  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = fwrite(file.data(), 1, file.size(), out) == file.size();
  // Closes even after a short write; buffered bytes may fail only here, so both results count.
  return fclose(out) == 0 && ok;
}
