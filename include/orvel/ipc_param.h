// The typed values of the messages between the player and its host (IPCParam), their byte form on
// the pipes, and the header that begins every package. An in-process host receives the values
// through IPlayerMsgHandler::Invoke and reads, copies or makes them with what is defined below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The type tag of a value, as it is written on the pipes (u32, little-endian).
enum IPCParamType : uint32_t {
  IPCPARAM_HEADER = 0,   // an IPCPackageHeader: 12 bytes after the tag
  IPCPARAM_INT = 1,      // i32: 4 bytes
  IPCPARAM_BOOL = 2,     // one byte, any value: 1 byte
  IPCPARAM_STRING = 3,   // UTF-8: u32 byte count, then the bytes, no terminator
  IPCPARAM_WSTRING = 4,  // UTF-16: u32 unit count, then the units little-endian, no terminator
};

// Header flags.
inline constexpr uint32_t IPC_FLAG_REPLY = 1;   // the sender wants a reply frame
inline constexpr uint32_t IPC_FLAG_NOTIFY = 4;  // a notification: not executed, never answered

// The first value of every package on the pipes. The player sends it all zero.
struct IPCPackageHeader {
  uint32_t reserved = 0;  // never read
  uint32_t cmd = 0;       // handed to the receiver's handlers; the player ignores it
  uint32_t flags = 0;     // IPC_FLAG_*
};

// One value: a type tag and a 64-bit slot holding the i32, the byte, or a pointer to the owned
// text or header. Copies are deep. A fresh or reset value is IPCPARAM_INT 0. Every operation is
// defined here, so that a host that makes, copies or keeps values needs nothing of the library.
class IPCParam final {
 public:
  IPCParam() { value_.raw = 0; }
  explicit IPCParam(int32_t value) {
    value_.raw = 0;
    value_.i32 = value;
  }
  explicit IPCParam(const std::string& text) : type_(IPCPARAM_STRING) {  // IPCPARAM_STRING
    value_.text = new std::string(text);
  }
  explicit IPCParam(const std::u16string& text) : type_(IPCPARAM_WSTRING) {  // IPCPARAM_WSTRING
    value_.wide = new std::u16string(text);
  }
  explicit IPCParam(const IPCPackageHeader& header) : type_(IPCPARAM_HEADER) {
    value_.header = new IPCPackageHeader(header);
  }
  IPCParam(const IPCParam& other) {
    value_.raw = 0;
    CopyFrom(other);
  }
  IPCParam(IPCParam&& other) noexcept : type_(other.type_), value_(other.value_) {
    other.type_ = IPCPARAM_INT;
    other.value_.raw = 0;
  }
  IPCParam& operator=(const IPCParam& other) {
    if (this != &other) {
      Reset();
      CopyFrom(other);
    }
    return *this;
  }
  IPCParam& operator=(IPCParam&& other) noexcept {
    if (this != &other) {
      Reset();
      type_ = other.type_;
      value_ = other.value_;
      other.type_ = IPCPARAM_INT;
      other.value_.raw = 0;
    }
    return *this;
  }
  ~IPCParam() { Reset(); }

  // Appends the tag and the value's bytes to *out. Always true.
  virtual bool Serialize(std::string* out) const {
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

  // Reads one value at *offset into this value and moves *offset past what was read. False when
  // the buffer holds no complete value there; the value then keeps its content. An unknown tag
  // reads 4 bytes and leaves the value as it was.
  bool Deserialize(const std::string& buffer, unsigned* offset) {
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
        const size_t length =
            nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - start) : count;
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
          const auto unit = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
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

  // Releases an owned text or header: the value becomes IPCPARAM_INT 0.
  void Reset() {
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

  IPCParamType type() const { return type_; }
  // Each reader gives the empty value (0, an empty text, null) for a value of another type.
  int32_t Int() const { return type_ == IPCPARAM_INT ? value_.i32 : 0; }
  uint8_t Bool() const { return type_ == IPCPARAM_BOOL ? value_.byte : 0; }
  const std::string& String() const {
    static const std::string empty;
    return type_ == IPCPARAM_STRING ? *value_.text : empty;
  }
  const std::u16string& WString() const {
    static const std::u16string empty;
    return type_ == IPCPARAM_WSTRING ? *value_.wide : empty;
  }
  const IPCPackageHeader* Header() const {
    return type_ == IPCPARAM_HEADER ? value_.header : nullptr;
  }

 private:
  static void AppendU32(uint32_t value, std::string* out) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out->append(bytes, sizeof(bytes));
  }

  static uint32_t ReadU32(const std::string& buffer, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(buffer.data() + at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }

  // Bytes left after `offset`, compared without arithmetic that a huge count could wrap.
  static bool Remains(const std::string& buffer, unsigned offset, uint64_t length) {
    return offset <= buffer.size() && length <= buffer.size() - offset;
  }

  void CopyFrom(const IPCParam& other) {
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

  IPCParamType type_ = IPCPARAM_INT;
  union Slot {
    uint64_t raw;
    int32_t i32;
    uint8_t byte;
    std::string* text;
    std::u16string* wide;
    IPCPackageHeader* header;
  } value_;
};
