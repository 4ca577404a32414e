// Text codecs on raw bytes: lenient Base64 decoding, MD5 in hexadecimal, percent-decoding and
// URL query parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Decodes standard-alphabet Base64 into `*output` (replaced), skipping every byte outside the
// alphabet ("=", CR, LF, blanks, "-", "_", bytes above 127) wherever it stands; a final partial
// group of 2 or 3 symbols gives 1 or 2 bytes. Returns the number of bytes decoded, or -1 (with
// `*output` empty) when that number would not fit in 32 bits.
int32_t Base64Decode(const std::string& input, std::string* output);

// Encodes `input` in standard-alphabet Base64 with "=" padding (what a host puts on the player
// process's command line).
std::string Base64Encode(const std::string& input);

// The MD5 digest (RFC 1321) of `length` bytes as 32 upper-case hexadecimal digits.
std::string Md5Hex(const void* data, uint32_t length);

// The MD5 block transform of one 64-byte block into `state`.
void Md5Transform(const uint8_t block[64], uint32_t state[4]);

// Percent-decodes `input` leniently: "%" and the two bytes after it become one byte (a byte that
// is not a hexadecimal digit counts 0 as the high digit and nothing as the low one); "+" stays;
// the last two bytes are copied as they are, up to a NUL. Inputs under 3 bytes come back unchanged.
std::string UrlDecode(const std::string& input);

// Sets in `*map` each "key=value" piece of the text after the last "?" of `url` (split at "&";
// a piece without "=" is a key with an empty value; the last of repeated keys wins). Other
// entries stay. No percent-decoding; nothing happens when `url` has no "?".
void ParseUrlQuery(const std::string& url, std::map<std::string, std::string>* map);
