// Text helpers: code-page conversion between narrow text and UTF-16, ASCII lower-casing and the
// small query-text helpers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"

using platform::CP_ACP;
using platform::CP_UTF8;

// Converts all of `text`'s bytes from the code page to UTF-16; the result ends at its first NUL.
// Invalid input becomes U+FFFD per invalid sequence, as Windows converts without flags.
std::u16string MultiByteToWide(uint32_t code_page, const std::string& text);

// Converts all of `text`'s units to the code page; the result ends at its first NUL. A lone
// surrogate becomes U+FFFD.
std::string WideToMultiByte(uint32_t code_page, const std::u16string& text);

// A copy with the units "A" to "Z" lowered; every other unit (non-ASCII letters too) unchanged.
std::u16string ToLowerAscii(const std::u16string& text);

// Appends to `*pieces` the parts of `query` between "&" separators: empty pieces between two
// separators or before a leading one are kept; nothing for an empty query or after a trailing
// "&". No decoding.
void SplitQueryString(const std::string& query, std::vector<std::string>* pieces);

// True when every character up to the first NUL is "0" to "9" (an empty text too).
bool IsAllDigits(const std::string& text);

// The value mapped to `key` (exact comparison), else `default_value`.
std::string GetMapValue(const std::map<std::string, std::string>& map, const std::string& key,
                        const std::string& default_value);
