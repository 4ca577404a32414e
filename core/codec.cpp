// Lenient Base64 decoding, MD5 in hexadecimal, percent-decoding and URL query parsing.
#include "core/codec.h"

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "core/text_utils.h"

namespace {

constexpr int8_t kNotBase64 = -1;

// Runs at compile time. Each byte value gets an entry, so a decoder can index with an unsigned
// byte and needs no range check.
constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> table{};
  // The fill must come first: a zero entry would mean the symbol "A", so bytes left at zero would
  // decode as data instead of being skipped.
  for (auto& value : table) value = kNotBase64;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<int8_t>(i);
    table['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}

constexpr std::array<int8_t, 256> kBase64Table = MakeBase64Table();

// Gives -1 for a byte that is not a hexadecimal digit; UrlDecode tests for it before shifting.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `n` must stay between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the shifts
// in Md5Transform run from 4 to 23.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// Packs up to three bytes into a 24-bit group and emits four symbols of 6 bits each, with "="
// where a byte is lacking. "M" (0x4D) gives the group 0x4D0000, whose top two values are 19 and
// 16, hence "TQ==". An empty input gives an empty text.
std::string Base64Encode(const std::string& input) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < input.size(); i += 3) {
    const size_t left = input.size() - i;
    // The cast to uint8_t keeps a byte above 127 from being sign-extended over the rest of the
    // group where char is signed.
    uint32_t group = static_cast<uint8_t>(input[i]) << 16;
    if (left > 1) group |= static_cast<uint8_t>(input[i + 1]) << 8;
    if (left > 2) group |= static_cast<uint8_t>(input[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

int32_t Base64Decode(const std::string& input, std::string* output) {
  output->clear();
  // Every 4 symbols give 3 bytes: this bounds the output before anything is appended.
  if (input.size() / 4 * 3 > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
  // The extra 2 covers a final partial group: 7 symbols reserve 3 + 2 bytes and give exactly 5.
  output->reserve(input.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int symbols = 0;
  // Iterating as unsigned char keeps the table index within 0 to 255.
  for (unsigned char byte : input) {
    int8_t value = kBase64Table[byte];
    if (value == kNotBase64) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    // Only accepted symbols are counted, so a group may span line breaks or other skipped bytes.
    // Four symbols fill 24 bits, taken out from the highest byte down.
    if (++symbols == 4) {
      output->push_back(static_cast<char>(group >> 16));
      output->push_back(static_cast<char>(group >> 8));
      output->push_back(static_cast<char>(group));
      group = 0;
      symbols = 0;
    }
  }
  // Three symbols hold 18 bits: two bytes and 2 spare low bits, which are dropped. "TWE" gives
  // 79236; shifted by 10 that is 77 ("M"), and shifted by 2 its low byte is 97 ("a"). Two symbols
  // hold 12 bits, with 4 spare. A single leftover symbol has too few bits for a byte and gives
  // nothing.
  if (symbols == 3) {
    output->push_back(static_cast<char>(group >> 10));
    output->push_back(static_cast<char>(group >> 2));
  } else if (symbols == 2) {
    output->push_back(static_cast<char>(group >> 4));
  }
  // The first check counts whole groups only. They can reach 2147483646 bytes, and a partial group
  // of 2 more would then pass the int32_t maximum.
  if (output->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    output->clear();
    return -1;
  }
  return static_cast<int32_t>(output->size());
}

// Updates `state` in place, so a message is hashed by calling this on its blocks in order with the
// same array. The sums rely on uint32_t wrapping modulo 2^32.
void Md5Transform(const uint8_t block[64], uint32_t state[4]) {
  static constexpr uint32_t kSines[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kShifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

  uint32_t words[16];
  // Assembling the words byte by byte gives the same result on any host byte order and needs no
  // alignment of `block`.
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t* bytes = block + i * 4;  // little-endian words
    words[i] = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int word;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // Each round uses all 16 words once, in its own order, because the multipliers 5, 3 and 7
        // share no factor with 16. This round starts with words 1, 6, 11 and 0.
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    // The row of shifts follows the round and the column the step within a group of four. This
    // must be computed before the four variables move along, as it needs the old `a`.
    uint32_t rotated = RotateLeft(a + f + kSines[i] + words[word], kShifts[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // The block's result is added to the incoming state, not stored over it; this chains each block
  // to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

std::string Md5Hex(const void* data, uint32_t length) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t offset = 0;
  // Comparing `length - offset` avoids the wrap that `offset + 64` could have near the uint32_t
  // maximum.
  for (; length - offset >= 64; offset += 64) Md5Transform(bytes + offset, state);

  // The tail, the 0x80 byte, zeros to 56 modulo 64 and the bit count (64-bit little-endian).
  uint8_t tail[128] = {};
  uint32_t rest = length - offset;
  // The test skips the copy when nothing is left, so an empty input with null `data` never reaches
  // memcpy.
  if (rest > 0) std::memcpy(tail, bytes + offset, rest);
  tail[rest] = 0x80;
  // The marker byte and the 8-byte count need 9 bytes after the rest: 55 + 9 fills one block
  // exactly, while 56 + 9 needs a second.
  uint32_t tail_size = rest < 56 ? 64 : 128;
  // Widening before the multiplication matters: from 2^29 bytes on, the bit count no longer fits
  // in 32 bits.
  uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (uint32_t block = 0; block < tail_size; block += 64) Md5Transform(tail + block, state);

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(32);
  // Each word is printed lowest byte first, so 0x67452301 would come out as "01234567".
  for (uint32_t word : state) {
    for (int i = 0; i < 4; ++i) {
      uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
      hex.push_back(kHex[byte >> 4]);
      hex.push_back(kHex[byte & 0x0F]);
    }
  }
  return hex;
}

std::string UrlDecode(const std::string& input) {
  // Also keeps `input.size() - 2` below from wrapping around to a huge value.
  if (input.size() < 3) return input;
  std::string decoded;
  decoded.reserve(input.size());
  size_t position = 0;
  // Stopping two bytes early keeps both digit reads in range. For "a%20b" the limit is 3: "a" is
  // copied, the escape at 1 becomes a blank, and "b" at 4 is left to the last loop.
  while (position < input.size() - 2) {
    if (input[position] != '%') {
      decoded.push_back(input[position]);
      ++position;
      continue;
    }
    int high = HexDigitValue(input[position + 1]);
    int low = HexDigitValue(input[position + 2]);
    // "%4G" gives 0x40 and "%G4" gives 0x04.
    int value = (high < 0 ? 0 : high << 4) | (low < 0 ? 0 : low);
    decoded.push_back(static_cast<char>(value));
    position += 3;
  }
  // Only this tail stops at a NUL; one met or decoded in the loop above is kept in the result.
  for (; position < input.size() && input[position] != '\0'; ++position) {
    decoded.push_back(input[position]);
  }
  return decoded;
}

void ParseUrlQuery(const std::string& url, std::map<std::string, std::string>* map) {
  size_t question = url.rfind('?');
  if (question == std::string::npos) return;
  std::vector<std::string> pieces;
  SplitQueryString(url.substr(question + 1), &pieces);
  // An empty piece, as in "a=1&&b=2", sets the empty key to an empty value.
  for (const std::string& piece : pieces) {
    // Splitting at the first "=" keeps later ones in the value: "a=b=c" maps "a" to "b=c".
    size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      (*map)[piece] = std::string();
    } else {
      (*map)[piece.substr(0, equals)] = piece.substr(equals + 1);
    }
  }
}
