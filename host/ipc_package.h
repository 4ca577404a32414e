// Packages on the pipes: a header value, then the message's values, framed as "[" + the escaped
// payload + "]". The reader takes frames out of a receive buffer and reads their values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orvel/ipc_param.h"

// One package taken from a receive buffer.
struct IPCPackage {
  IPCPackageHeader header;       // all zero until a payload begins with a header value
  std::string payload;           // the unescaped bytes between the brackets
  std::vector<IPCParam> params;  // the values after the header, in order
};

// The payload of a message: `header` as a value, then each of the `count` values.
std::string SerializePackage(const IPCPackageHeader& header, const IPCParam* params, int count);

// Appends "[", the payload with "\" "[" "]" escaped as "\\" "\L" "\R", and "]".
void AppendFrame(const std::string& payload, std::string* frame);

// Takes the next frame out of *recv_buf and reads its values into *package: true when a package
// was taken. Bytes before the frame's "[" go with it; an unterminated frame stays buffered;
// empty frames are skipped. A payload whose first value is not a header loses that value.
bool ParsePackage(std::string* recv_buf, IPCPackage* package);

// The most bytes a receive buffer keeps while no frame closes in it. The host's largest command
// is a name of at most 32 bytes and a small JSON text (under 200 bytes escaped), so 64 KiB is
// far beyond any package the player acts on.
inline constexpr size_t kIPCRecvBufferLimit = 64 * 1024;

// For a buffer in which ParsePackage found no frame: when it holds more than the limit, drops
// everything before its last "[" (everything, when that unterminated frame alone is over the
// limit), so a frame that never closes cannot grow the buffer without end. The bytes dropped.
size_t LimitRecvBuffer(std::string* recv_buf);
