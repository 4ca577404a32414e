// Code-page conversion between narrow text and UTF-16, converting invalid input as Windows does:
// each invalid UTF-8 sequence (maximal subpart) and each lone surrogate becomes U+FFFD, and no
// conversion reads past the end of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The system's ANSI code page: UTF-8 here, whatever the locale.
inline constexpr uint32_t CP_ACP = 0;
inline constexpr uint32_t CP_UTF8 = 65001;

// Only CP_UTF8 and CP_ACP are known; any other code page converts to an empty text.
// Converts `size` bytes (NULs included) of narrow text in the code page to UTF-16.
std::u16string MultiByteToWideChar(uint32_t code_page, const char* text, size_t size);

// Converts `size` UTF-16 units (NULs included) to narrow text in the code page.
std::string WideCharToMultiByte(uint32_t code_page, const char16_t* text, size_t size);

}  // namespace platform
