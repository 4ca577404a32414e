// The typed values of the messages between the player and its host (IPCParam), their byte form on
// the pipes, and the header that begins every package. An in-process host receives the values
// through IPlayerMsgHandler::Invoke and reads them with the inline accessors below.
#pragma once

#include <cstdint>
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
// text or header. Copies are deep. A fresh or reset value is IPCPARAM_INT 0.
class IPCParam final {
 public:
  IPCParam() { value_.raw = 0; }
  explicit IPCParam(int32_t value);
  explicit IPCParam(const std::string& text);     // IPCPARAM_STRING
  explicit IPCParam(const std::u16string& text);  // IPCPARAM_WSTRING
  explicit IPCParam(const IPCPackageHeader& header);
  IPCParam(const IPCParam& other);
  IPCParam(IPCParam&& other) noexcept;
  IPCParam& operator=(const IPCParam& other);
  IPCParam& operator=(IPCParam&& other) noexcept;
  ~IPCParam() { Reset(); }

  // Appends the tag and the value's bytes to *out. Always true.
  virtual bool Serialize(std::string* out) const;

  // Reads one value at *offset into this value and moves *offset past what was read. False when
  // the buffer holds no complete value there; the value then keeps its content. An unknown tag
  // reads 4 bytes and leaves the value as it was.
  bool Deserialize(const std::string& buffer, unsigned* offset);

  // Releases an owned text or header: the value becomes IPCPARAM_INT 0.
  void Reset();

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
  void CopyFrom(const IPCParam& other);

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
