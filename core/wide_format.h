// A printf-style formatter into UTF-16 text with the conversions of MSVC's wide printf.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Appends to `out` at most `max_units` UTF-16 units formatted from `format` and `args`:
//   %s %ls %ws: const char16_t*      %hs %S: const char* (UTF-8)    %c: char16_t (as int)
//   %hc %C: char (as int)            d i u o x X with h, hh, l, ll, z, j, t, I64, I32: integers
//   f F e E g G a A: double          p: pointer (glibc's form)       %%: a percent sign
// with flags, width and precision ("*" included; above 1,048,576 they count as 1,048,576). A null
// string prints "(null)"; %n takes its pointer and stores nothing; an unknown conversion is copied
// as written and takes no argument.
void FormatWideV(std::u16string* out, size_t max_units, const char16_t* format, va_list args);
