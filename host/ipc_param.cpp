// IPCParam: owned values and their little-endian byte form.
#include "orvel/ipc_param.h"

#include <cstring>

namespace {

void AppendU32(uint32_t value, std::string* out) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  out->append(bytes, sizeof(bytes));
}

uint32_t ReadU32(const std::string& buffer, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(buffer.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes left after `offset`, compared without arithmetic that a huge count could wrap.
bool Remains(const std::string& buffer, unsigned offset, uint64_t length) {
  return offset <= buffer.size() && length <= buffer.size() - offset;
}

}  // namespace

IPCParam::IPCParam(int32_t value) {
  value_.raw = 0;
  value_.i32 = value;
}

IPCParam::IPCParam(const std::string& text) : type_(IPCPARAM_STRING) {
  value_.text = new std::string(text);
}

IPCParam::IPCParam(const std::u16string& text) : type_(IPCPARAM_WSTRING) {
  value_.wide = new std::u16string(text);
}

IPCParam::IPCParam(const IPCPackageHeader& header) : type_(IPCPARAM_HEADER) {
  value_.header = new IPCPackageHeader(header);
}

IPCParam::IPCParam(const IPCParam& other) {
  value_.raw = 0;
  CopyFrom(other);
}

IPCParam::IPCParam(IPCParam&& other) noexcept : type_(other.type_), value_(other.value_) {
  other.type_ = IPCPARAM_INT;
  other.value_.raw = 0;
}

IPCParam& IPCParam::operator=(const IPCParam& other) {
  if (this != &other) {
    Reset();
    CopyFrom(other);
  }
  return *this;
}

IPCParam& IPCParam::operator=(IPCParam&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    value_ = other.value_;
    other.type_ = IPCPARAM_INT;
    other.value_.raw = 0;
  }
  return *this;
}

void IPCParam::CopyFrom(const IPCParam& other) {
  type_ = other.type_;
  switch (other.type_) {
    case IPCPARAM_STRING:
      value_.text = new std::string(*other.value_.text);
      break;
    case IPCPARAM_WSTRING:
      value_.wide = new std::u16string(*other.value_.wide);
      break;
    case IPCPARAM_HEADER:
      value_.header = new IPCPackageHeader(*other.value_.header);
      break;
    default:
      value_ = other.value_;
      break;
  }
}

void IPCParam::Reset() {
  switch (type_) {
    case IPCPARAM_STRING:
      delete value_.text;
      break;
    case IPCPARAM_WSTRING:
      delete value_.wide;
      break;
    case IPCPARAM_HEADER:
      delete value_.header;
      break;
    default:
      break;
  }
  type_ = IPCPARAM_INT;
  value_.raw = 0;
}

bool IPCParam::Serialize(std::string* out) const {
  AppendU32(type_, out);
  switch (type_) {
    case IPCPARAM_HEADER:
      AppendU32(value_.header->reserved, out);
      AppendU32(value_.header->cmd, out);
      AppendU32(value_.header->flags, out);
      break;
    case IPCPARAM_INT:
      AppendU32(static_cast<uint32_t>(value_.i32), out);
      break;
    case IPCPARAM_BOOL:
      out->push_back(static_cast<char>(value_.byte));
      break;
    case IPCPARAM_STRING:
      AppendU32(static_cast<uint32_t>(value_.text->size()), out);
      out->append(*value_.text);
      break;
    case IPCPARAM_WSTRING:
      AppendU32(static_cast<uint32_t>(value_.wide->size()), out);
      for (const char16_t unit : *value_.wide) {
        out->push_back(static_cast<char>(unit & 0xFF));
        out->push_back(static_cast<char>(unit >> 8));
      }
      break;
  }
  return true;
}

bool IPCParam::Deserialize(const std::string& buffer, unsigned* offset) {
  if (!Remains(buffer, *offset, 4)) return false;
  const uint32_t tag = ReadU32(buffer, *offset);
  *offset += 4;
  IPCParam read;
  switch (tag) {
    case IPCPARAM_HEADER: {
      if (!Remains(buffer, *offset, 12)) return false;
      IPCPackageHeader header;
      header.reserved = ReadU32(buffer, *offset);
      header.cmd = ReadU32(buffer, *offset + 4);
      header.flags = ReadU32(buffer, *offset + 8);
      *offset += 12;
      read = IPCParam(header);
      break;
    }
    case IPCPARAM_INT:
      if (!Remains(buffer, *offset, 4)) return false;
      read = IPCParam(static_cast<int32_t>(ReadU32(buffer, *offset)));
      *offset += 4;
      break;
    case IPCPARAM_BOOL:
      if (!Remains(buffer, *offset, 1)) return false;
      read.type_ = IPCPARAM_BOOL;
      read.value_.byte = static_cast<uint8_t>(buffer[*offset]);
      *offset += 1;
      break;
    case IPCPARAM_STRING: {
      if (!Remains(buffer, *offset, 4)) return false;
      const uint32_t count = ReadU32(buffer, *offset);
      *offset += 4;
      if (!Remains(buffer, *offset, count)) return false;
      // The text ends at its first NUL, but the read moves past the whole count.
      const char* start = buffer.data() + *offset;
      const void* nul = std::memchr(start, 0, count);
      const size_t length = nul != nullptr ? static_cast<const char*>(nul) - start : count;
      read = IPCParam(std::string(start, length));
      *offset += count;
      break;
    }
    case IPCPARAM_WSTRING: {
      if (!Remains(buffer, *offset, 4)) return false;
      const uint32_t count = ReadU32(buffer, *offset);
      *offset += 4;
      if (!Remains(buffer, *offset, uint64_t{count} * 2)) return false;
      std::u16string text;
      const auto* p = reinterpret_cast<const uint8_t*>(buffer.data() + *offset);
      for (uint32_t i = 0; i < count; ++i) {
        const char16_t unit = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
      }
      read = IPCParam(text);
      *offset += count * 2;
      break;
    }
    default:
      return true;  // an unknown tag: its 4 bytes are consumed and nothing else
  }
  *this = std::move(read);
  return true;
}
