// Code-page conversion, ASCII lower-casing and the query-text helpers.
#include "core/text_utils.h"

std::u16string MultiByteToWide(uint32_t code_page, const std::string& text) {
  std::u16string wide = platform::MultiByteToWideChar(code_page, text.data(), text.size());
  // c_str() always ends in a terminator, so the length found is at most the current size and this
  // only ever cuts.
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  return wide;
}

std::string WideToMultiByte(uint32_t code_page, const std::u16string& text) {
  std::string narrow = platform::WideCharToMultiByte(code_page, text.data(), text.size());
  narrow.resize(std::char_traits<char>::length(narrow.c_str()));
  return narrow;
}

std::u16string ToLowerAscii(const std::u16string& text) {
  std::u16string lowered(text);
  for (char16_t& unit : lowered) {
    // A plain range test, so the result does not depend on the process locale.
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return lowered;
}

// "a=1&&b=2&" appends "a=1", "" and "b=2"; after the last separator `start` equals the size and
// the loop ends. `*pieces` is not cleared first.
void SplitQueryString(const std::string& query, std::vector<std::string>* pieces) {
  size_t start = 0;
  while (start < query.size()) {
    size_t separator = query.find('&', start);
    if (separator == std::string::npos) {
      pieces->push_back(query.substr(start));
      return;
    }
    pieces->push_back(query.substr(start, separator - start));
    start = separator + 1;
  }
}

bool IsAllDigits(const std::string& text) {
  for (char c : text) {
    // Text after a NUL is not examined, and a text that starts with one counts as all digits.
    if (c == '\0') break;
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string GetMapValue(const std::map<std::string, std::string>& map, const std::string& key,
                        const std::string& default_value) {
  auto found = map.find(key);
  // A key mapped to an empty text gives that empty text, not the default.
  return found == map.end() ? default_value : found->second;
}
