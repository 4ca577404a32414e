// A printf-style formatter into UTF-16 text with the conversions of MSVC's wide printf: strings
// and characters are ours, numbers go through the C library's snprintf.
#include "core/wide_format.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/text.h"

namespace {

// Walks a UTF-16 printf format once, left to right, copying plain text and collecting each percent
// sequence into a Spec, whose length decides the type read from the argument list. Strings and
// characters are measured, converted and padded here, while numbers are printed by snprintf from a
// narrow format rebuilt out of the Spec. All results go through one Output, which holds the cap,
// so the formatting helpers need not know it. The helpers advance one shared argument list through
// a pointer, so arguments must be read in format order and with their exact promoted types, or the
// later ones come out wrong.
enum class Length {
  kNone,
  kChar,
  kShort,
  kLong,
  kLongLong,
  kLongDouble,
  kSize,
  kMax,
  kPtrdiff,
  kWide,
  kInt32
};

// The has_ fields tell an absent value from a zero one: "%.0f" and "%f" both leave precision at 0
// but print differently.
struct Spec {
  // Kept as typed, since FormatNumber pastes them into its own format; AppendPadded looks only for
  // '-'.
  std::string flags;
  bool has_width = false;
  // May be negative when it came through "*", which means left-aligned, as in C.
  int width = 0;
  bool has_precision = false;
  int precision = 0;
  Length length = Length::kNone;
};

// Appends while room is left under the cap; false once the output is full.
class Output {
 public:
  // Saturated, so that a cap of SIZE_MAX (no cap) on a non-empty output does not wrap to nothing.
  Output(std::u16string* out, size_t max_units)
      : out_(out),
        limit_(max_units > SIZE_MAX - out->size() ? SIZE_MAX : out->size() + max_units) {}

  bool Full() const { return out_->size() >= limit_; }
  void Append(std::u16string_view text) {
    // Cannot wrap below zero: limit_ starts at or above the current size, and no append goes past
    // it.
    size_t room = limit_ - out_->size();
    out_->append(text.substr(0, room));
  }
  void AppendRepeated(size_t count, char16_t unit) {
    size_t room = limit_ - out_->size();
    out_->append(count < room ? count : room, unit);
  }
  void AppendAscii(const std::string& text) {
    size_t room = limit_ - out_->size();
    size_t count = text.size() < room ? text.size() : room;
    // Goes through unsigned char so that a byte above 127 is not sign-extended into a unit such as
    // 0xFFE9.
    for (size_t i = 0; i < count; ++i) out_->push_back(static_cast<unsigned char>(text[i]));
  }

 private:
  std::u16string* out_;
  // A total size, not a remainder: with 40 units already in the string and a cap of 10, it is 50.
  size_t limit_;
};

// Widths and precisions beyond any line the trace log keeps are cut to this, so that an absurd
// one costs neither gigabytes nor seconds.
constexpr int kMaxFieldSize = 1 << 20;

// Bounds both signs: 2000000 becomes 1048576 and -2000000 becomes -1048576, so negating the result
// later cannot overflow.
int ClampField(long long value) {
  if (value > kMaxFieldSize) return kMaxFieldSize;
  if (value < -kMaxFieldSize) return -kMaxFieldSize;
  return static_cast<int>(value);
}

// Leaves the caller's pointer on the first unit that is not a digit; with no digits the result is
// 0, which is how "%.f" gets precision 0.
int ParseNumber(const char16_t** p) {
  long long value = 0;
  while (**p >= u'0' && **p <= u'9') {
    value = value * 10 + (**p - u'0');
    // Held one above the maximum while digits remain, so a long run of them is consumed without
    // overflowing; ClampField then brings it down to the maximum.
    if (value > kMaxFieldSize) value = kMaxFieldSize + 1LL;
    ++*p;
  }
  return ClampField(value);
}

const char* LengthText(Length length) {
  switch (length) {
    case Length::kChar:
      return "hh";
    case Length::kShort:
      return "h";
    case Length::kLong:
      return "l";
    case Length::kLongLong:
    // "L" before an integer conversion acts as "ll"; the floating conversions do not come here and
    // pass their own "L".
    case Length::kLongDouble:
      return "ll";
    case Length::kSize:
      return "z";
    case Length::kMax:
      return "j";
    case Length::kPtrdiff:
      return "t";
    // kNone, kWide and kInt32 end here, matching the default branches below that read a plain int.
    default:
      return "";
  }
}

// One numeric conversion through snprintf, width and precision passed as "*" arguments.
template <typename Value>
std::string FormatNumber(const Spec& spec, const char* length, char conversion, Value value) {
  // Flags "-", a width, a precision, length "ll" and conversion 'd' give "%-*.*lld". The star
  // arguments must then be passed as width, precision, value, in that order.
  std::string format = "%" + spec.flags + (spec.has_width ? "*" : "") +
                       (spec.has_precision ? ".*" : "") + length + conversion;
  auto print = [&](char* buffer, size_t size) {
    if (spec.has_width && spec.has_precision) {
      return snprintf(buffer, size, format.c_str(), spec.width, spec.precision, value);
    }
    if (spec.has_width) return snprintf(buffer, size, format.c_str(), spec.width, value);
    if (spec.has_precision) return snprintf(buffer, size, format.c_str(), spec.precision, value);
    return snprintf(buffer, size, format.c_str(), value);
  };
  // The first pass only measures; the second prints into a string of exactly that size.
  int size = print(nullptr, 0);
  // Covers a failed conversion as well as a result that is truly empty, such as "%.0d" with the
  // value 0.
  if (size <= 0) return std::string();
  std::string text(static_cast<size_t>(size), '\0');
  // The extra byte is the string's own terminator slot, where snprintf writes its final zero;
  // without it the last character would be cut.
  print(text.data(), text.size() + 1);
  return text;
}

// Each length takes its own argument type, as va_arg requires, even where they share a size.
std::string FormatSigned(const Spec& spec, char conversion, va_list* args) {
  const char* length = LengthText(spec.length);
  // The branches differ in the type va_arg reads, even where the types have one size here.
  // NOLINTBEGIN(bugprone-branch-clone)
  switch (spec.length) {
    case Length::kLong:
      return FormatNumber(spec, length, conversion, va_arg(*args, long));
    case Length::kLongLong:
    case Length::kLongDouble:
      return FormatNumber(spec, length, conversion, va_arg(*args, long long));
    case Length::kSize:
      return FormatNumber(spec, length, conversion, va_arg(*args, ssize_t));
    case Length::kMax:
      return FormatNumber(spec, length, conversion, va_arg(*args, intmax_t));
    case Length::kPtrdiff:
      return FormatNumber(spec, length, conversion, va_arg(*args, ptrdiff_t));
    default:  // char and short arrive promoted to int
      return FormatNumber(spec, length, conversion, va_arg(*args, int));
  }
  // NOLINTEND(bugprone-branch-clone)
}

std::string FormatUnsigned(const Spec& spec, char conversion, va_list* args) {
  const char* length = LengthText(spec.length);
  // NOLINTBEGIN(bugprone-branch-clone): as above, va_arg's types differ
  switch (spec.length) {
    case Length::kLong:
      return FormatNumber(spec, length, conversion, va_arg(*args, unsigned long));
    case Length::kLongLong:
    case Length::kLongDouble:
      return FormatNumber(spec, length, conversion, va_arg(*args, unsigned long long));
    case Length::kSize:
    case Length::kPtrdiff:  // size_t is the unsigned counterpart of ptrdiff_t
      return FormatNumber(spec, length, conversion, va_arg(*args, size_t));
    case Length::kMax:
      return FormatNumber(spec, length, conversion, va_arg(*args, uintmax_t));
    // Short and char values are read as a full int, and the "h" or "hh" in the format narrows
    // them: 300 with "%hhu" prints 44.
    default:
      return FormatNumber(spec, length, conversion, va_arg(*args, unsigned int));
  }
  // NOLINTEND(bugprone-branch-clone)
}

// A string or character padded to the width ("-" pads on the right).
void AppendPadded(Output* output, const Spec& spec, std::u16string_view text) {
  // Counted in UTF-16 units of the converted text: "abc" at width 5 gets two spaces, before it by
  // default and after it with "-". The "0" flag has no effect here.
  long long width = spec.has_width ? spec.width : 0;
  bool left = spec.flags.find('-') != std::string::npos || width < 0;  // "*" with a negative width
  if (width < 0) width = -width;
  size_t padding = static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left) output->AppendRepeated(padding, u' ');
  output->Append(text);
  if (left) output->AppendRepeated(padding, u' ');
}

void AppendNarrowString(Output* output, const Spec& spec, const char* text) {
  if (text == nullptr) text = "(null)";
  size_t size = 0;
  // A precision bounds the scan itself, so "%.3hs" reads at most three bytes and the text then
  // needs no terminator. A negative precision counts as none.
  size_t limit =
      spec.has_precision && spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  while (size < limit && text[size] != '\0') ++size;
  AppendPadded(output, spec, platform::MultiByteToWideChar(platform::CP_UTF8, text, size));
}

void AppendWideString(Output* output, const Spec& spec, const char16_t* text) {
  if (text == nullptr) text = u"(null)";
  size_t size = 0;
  // The same bound, counted in UTF-16 units instead of bytes.
  size_t limit =
      spec.has_precision && spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
  while (size < limit && text[size] != u'\0') ++size;
  AppendPadded(output, spec, std::u16string_view(text, size));
}

}  // namespace

void FormatWideV(std::u16string* out, size_t max_units, const char16_t* format, va_list args) {
  Output output(out, max_units);
  va_list list;
  // A va_list parameter may have decayed to a pointer, so its address is not reliably a va_list*.
  // The local copy can be handed to the helpers by address, and their reads move it forward for
  // the next conversion.
  va_copy(list, args);
  const char16_t* p = format;
  // Once the cap is reached, the rest of the format is skipped and its arguments are not read.
  while (*p != u'\0' && !output.Full()) {
    if (*p != u'%') {
      const char16_t* start = p;
      while (*p != u'\0' && *p != u'%') ++p;
      output.Append(std::u16string_view(start, static_cast<size_t>(p - start)));
      continue;
    }
    const char16_t* spec_start = p++;
    Spec spec;
    // Zeros are taken as flags here, so a literal width starts at 1 to 9: "%08d" gives flag "0"
    // and width 8.
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0' || *p == u'\'') {
      spec.flags.push_back(static_cast<char>(*p++));
    }
    if (*p == u'*') {
      spec.has_width = true;
      spec.width = ClampField(va_arg(list, int));
      ++p;
    } else if (*p >= u'1' && *p <= u'9') {
      spec.has_width = true;
      spec.width = ParseNumber(&p);
    }
    if (*p == u'.') {
      ++p;
      spec.has_precision = true;
      if (*p == u'*') {
        spec.precision = ClampField(va_arg(list, int));
        ++p;
      } else {
        spec.precision = ParseNumber(&p);
      }
    }
    // Longer prefixes are tried before their first letters; otherwise "%I64d" would be taken as
    // "I" with the conversion '6'. The && chain stops at the first mismatch, so nothing past the
    // terminator is read.
    if (p[0] == u'h' && p[1] == u'h') {
      spec.length = Length::kChar;
      p += 2;
    } else if (p[0] == u'l' && p[1] == u'l') {
      spec.length = Length::kLongLong;
      p += 2;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      spec.length = Length::kLongLong;
      p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      spec.length = Length::kInt32;
      p += 3;
    } else {
      switch (*p) {
        case u'h':
          spec.length = Length::kShort;
          ++p;
          break;
        case u'l':
          spec.length = Length::kLong;
          ++p;
          break;
        case u'L':
          spec.length = Length::kLongDouble;
          ++p;
          break;
        case u'z':
        case u'I':  // MSVC's pointer-sized integer
          spec.length = Length::kSize;
          ++p;
          break;
        case u'j':
          spec.length = Length::kMax;
          ++p;
          break;
        case u't':
          spec.length = Length::kPtrdiff;
          ++p;
          break;
        case u'w':
          spec.length = Length::kWide;
          ++p;
          break;
        default:
          break;
      }
    }
    char16_t conversion = *p;
    // A format that ends inside a sequence, such as "50%", prints the text before it and drops the
    // unfinished part.
    if (conversion == u'\0') break;
    ++p;
    switch (conversion) {
      case u'%':
        output.Append(u"%");
        break;
      case u's':
        // Wide is the default for "%s", and only "h" makes it narrow; "%S" below is the reverse,
        // with "l" or "w" making it wide.
        if (spec.length == Length::kShort) {
          AppendNarrowString(&output, spec, va_arg(list, const char*));
        } else {
          AppendWideString(&output, spec, va_arg(list, const char16_t*));
        }
        break;
      case u'S':
        if (spec.length == Length::kLong || spec.length == Length::kWide) {
          AppendWideString(&output, spec, va_arg(list, const char16_t*));
        } else {
          AppendNarrowString(&output, spec, va_arg(list, const char*));
        }
        break;
      case u'c':
      case u'C': {
        // Both character kinds arrive promoted to int, so one read serves them and the width is
        // chosen afterwards.
        int value = va_arg(list, int);
        bool narrow =
            spec.length == Length::kShort ||
            (conversion == u'C' && spec.length != Length::kLong && spec.length != Length::kWide);
        if (narrow) {
          char byte = static_cast<char>(value);
          AppendPadded(&output, spec, platform::MultiByteToWideChar(platform::CP_UTF8, &byte, 1));
        } else {
          char16_t unit = static_cast<char16_t>(value);
          AppendPadded(&output, spec, std::u16string_view(&unit, 1));
        }
        break;
      }
      case u'd':
      case u'i':
        output.AppendAscii(FormatSigned(spec, static_cast<char>(conversion), &list));
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        output.AppendAscii(FormatUnsigned(spec, static_cast<char>(conversion), &list));
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        // long double and double are passed differently, so the type read must follow the "L";
        // other lengths, as in "%lf", still mean double.
        if (spec.length == Length::kLongDouble) {
          output.AppendAscii(
              FormatNumber(spec, "L", static_cast<char>(conversion), va_arg(list, long double)));
        } else {
          output.AppendAscii(
              FormatNumber(spec, "", static_cast<char>(conversion), va_arg(list, double)));
        }
        break;
      case u'p':
        output.AppendAscii(FormatNumber(spec, "", 'p', va_arg(list, void*)));
        break;
      case u'n':
        // The pointer is still consumed, so that the conversions after it read their own
        // arguments.
        va_arg(list, void*);  // never written through: a format must not store into memory
        break;
      default:  // unknown: shown as written, no argument taken
        output.Append(std::u16string_view(spec_start, static_cast<size_t>(p - spec_start)));
        break;
    }
  }
  va_end(list);
}
