// UTF-8 <-> UTF-16 conversion as MultiByteToWideChar / WideCharToMultiByte do it without flags:
// each maximal invalid subpart of UTF-8 and each lone surrogate becomes U+FFFD.
#include "platform/text.h"

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsKnownCodePage(uint32_t code_page) {
  // The ANSI code page is UTF-8 here whatever the locale says: under ctest or systemd the locale
  // is often "C", which would turn every non-ASCII character into "?".
  return code_page == CP_UTF8 || code_page == CP_ACP;
}

void AppendUtf16(uint32_t code_point, std::u16string* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::u16string MultiByteToWideChar(uint32_t code_page, const char* text, size_t size) {
  std::u16string out;
  if (!IsKnownCodePage(code_page) || text == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in (Unicode table 3-7),
    // which excludes overlong forms, surrogates and values above U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.push_back(kReplacement);  // C0, C1, F5..FF or a stray continuation byte
      ++i;
      continue;
    }
    uint32_t code_point = lead & (0x7F >> length);
    size_t taken = 1;
    bool complete = true;
    while (taken < length) {
      if (i + taken >= size) {
        complete = false;
        break;
      }
      const unsigned char next = p[i + taken];
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (next & 0x3F);
      ++taken;
    }
    if (complete) {
      AppendUtf16(code_point, &out);
    } else {
      out.push_back(kReplacement);  // the maximal subpart is one replacement character
    }
    i += taken;
  }
  return out;
}

std::string WideCharToMultiByte(uint32_t code_page, const char16_t* text, size_t size) {
  std::string out;
  if (!IsKnownCodePage(code_page) || text == nullptr) return out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        const uint32_t code_point =
            0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        AppendUtf8(code_point, &out);
        ++i;
        continue;
      }
      AppendUtf8(kReplacement, &out);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

}  // namespace platform
