// Helpers of the host suite: bytes written as hex, the host's side of the pipes (frames to
// send, packages read back) and the video objects a process left in /dev/shm.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/ipc_package.h"
#include "orvel/ipc_param.h"
#include "platform/pipe.h"
#include "platform/result.h"
#include "support/child_process.h"

namespace orvel_test {

// "5B 00 1A" -> the three bytes.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The bytes as upper-case hex pairs separated by blanks.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[4];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
    if (!out.empty()) out.push_back(' ');
    out += pair;
  }
  return out;
}

// A frame as a host writes it: header with `flags`, then the values.
inline std::string HostFrame(uint32_t flags, const std::vector<IPCParam>& values) {
  std::string frame;
  AppendFrame(SerializePackage(IPCPackageHeader{0, 0, flags}, values.data(),
                               static_cast<int>(values.size())),
              &frame);
  return frame;
}

// Message 1004 with a command name and its JSON text.
inline std::string CommandFrame(const std::string& name, const std::string& json,
                                uint32_t flags = 0) {
  return HostFrame(flags, {IPCParam(1004), IPCParam(name), IPCParam(json)});
}

inline bool WriteAll(platform::Pipe* pipe, const std::string& bytes) {
  size_t written = 0;
  return pipe->Write(bytes.data(), bytes.size(), &written) == platform::ERROR_SUCCESS &&
         written == bytes.size();
}

// Reads from a blocking pipe until a package can be taken, the peer closes (false) or the
// deadline passes (false). `buffer` keeps what follows the package.
inline bool ReadPackage(platform::Pipe* pipe, std::string* buffer, IPCPackage* package,
                        int timeout_ms = 20000) {
  const long long deadline = MonotonicMs() + timeout_ms;
  while (!ParsePackage(buffer, package)) {
    size_t available = 0;
    if (pipe->Peek(&available) != platform::ERROR_SUCCESS) return false;
    if (available == 0) {
      if (MonotonicMs() > deadline) return false;
      SleepMs(1);
      continue;
    }
    char chunk[4096];
    size_t n = 0;
    if (pipe->Read(chunk, sizeof(chunk), &n) != platform::ERROR_SUCCESS) return false;
    buffer->append(chunk, n);
  }
  return true;
}

// True when the peer has closed its end and nothing more is waiting: what a host sees once the
// player is gone.
inline bool WaitForEnd(platform::Pipe* pipe, int timeout_ms = 20000) {
  return WaitFor(
      [&] {
        size_t available = 0;
        const uint32_t result = pipe->Peek(&available);
        if (result == platform::ERROR_SUCCESS && available > 0) {
          char chunk[4096];
          size_t n = 0;
          pipe->Read(chunk, sizeof(chunk), &n);  // drained: only the end counts here
          return false;
        }
        return result == platform::ERROR_BROKEN_PIPE;
      },
      timeout_ms);
}

// Names in /dev/shm of the video objects (event and mapping) that the process `pid` made.
inline std::vector<std::string> ShmNamesOf(pid_t pid) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08X", static_cast<unsigned>(pid));
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.find("KESTRUNE_ORVEL_QUENLO_VIDEO_FM_") != std::string::npos &&
          name.find(hex) != std::string::npos) {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  return names;
}

}  // namespace orvel_test
