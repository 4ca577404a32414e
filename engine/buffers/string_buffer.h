// One notification text, owned by the object and deleted by IDecoderStringBuffer::Release.
#pragma once

#include <string>

#include "orvel/decoder.h"

class StringBuffer final : public IDecoderStringBuffer {
 public:
  explicit StringBuffer(const char* text) : text_(text ? text : "") {}
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  const char* GetText() override { return text_.c_str(); }
  void Release() override { delete this; }

 private:
  ~StringBuffer() = default;

  const std::string text_;
};
