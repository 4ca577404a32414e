// libFuzzer target for the pipes' frame parser and package reader: the input arrives in reads of
// a size its first byte chooses, as the receive thread gets it, under the receive buffer's limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ipc_package.h"
#include "orvel/ipc_param.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The package as values serialised again behind its header: equal packages give equal texts.
std::string Describe(const IPCPackage& package) {
  return SerializePackage(package.header, package.params.data(),
                          static_cast<int>(package.params.size()));
}

// A package read back from its own payload, framed again, gives the same payload and values.
void CheckRoundTrip(const IPCPackage& package) {
  Check(!package.payload.empty());
  std::string frame;
  AppendFrame(package.payload, &frame);
  IPCPackage again;
  Check(ParsePackage(&frame, &again));
  Check(frame.empty());
  Check(again.payload == package.payload);
  Check(Describe(again) == Describe(package));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t read_size = data[0] % 64 + 1;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // All at once.
  std::vector<std::string> whole;
  std::string buffer = input;
  IPCPackage package;
  while (ParsePackage(&buffer, &package)) {
    CheckRoundTrip(package);
    whole.push_back(Describe(package));
    package = IPCPackage();
  }

  // Read by read, taking every package that has arrived before the next read.
  std::vector<std::string> by_reads;
  bool dropped = false;
  buffer.clear();
  for (size_t at = 0; at < input.size(); at += read_size) {
    buffer.append(input, at, read_size);
    IPCPackage next;
    while (ParsePackage(&buffer, &next)) {
      by_reads.push_back(Describe(next));
      next = IPCPackage();
    }
    dropped |= LimitRecvBuffer(&buffer) > 0;
    Check(buffer.size() <= kIPCRecvBufferLimit);
  }
  if (!dropped) Check(by_reads == whole);
  return 0;
}
