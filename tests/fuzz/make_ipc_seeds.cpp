// Writes the seed inputs of the frame fuzzer into a folder: real messages in both directions,
// escapes inside counts, values cut short, stray bytes. Each input starts with the read-size byte.
#include <cstdio>
#include <string>
#include <vector>

#include "host/ipc_package.h"
#include "orvel/ipc_param.h"

namespace {

// AppendFrame adds to the string it is given, so the frame starts empty and holds just this one
// message. Of the three header fields the seeds vary only the last.
std::string Frame(uint32_t flags, const std::vector<IPCParam>& values) {
  std::string frame;
  AppendFrame(SerializePackage({0, 0, flags}, values.data(), static_cast<int>(values.size())),
              &frame);
  return frame;
}

IPCParam Text(const std::string& text) { return IPCParam(text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // Used twice below: whole, with a second frame right behind it, and cut to its first half.
  const std::string seek = Frame(1, {IPCParam(1004), Text("Seek"), Text("{\"value\":0.5}")});
  // The two raw byte strings pass their lengths (10 and 30), because a string built from a bare
  // literal would end at its first zero byte.
  const std::vector<std::string> seeds = {
      Frame(0, {IPCParam(1003)}),
      Frame(0, {IPCParam(1000), IPCParam(std::u16string(u"KESTRUNE_EVENT"))}),
      Frame(0, {IPCParam(1006), Text("{\"type\":\"onPlayCompleted\"}")}),
      seek + Frame(4, {IPCParam(1004), Text("Pause"), Text("{}")}),
      Frame(0, {IPCParam(1004), Text(std::string(91, '[')), Text(std::string(93, ']'))}),
      std::string("\x5B\x01\x00\x00\x00\x00\x00\x00\x00\x5D", 10),
      "xy]z[ab[c1]rest[]" + seek.substr(0, seek.size() / 2),
      Frame(0, {IPCParam(1004), IPCParam(0x5C5D5B)}) + "[\\q\\]",
      std::string("[\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                  "\x07\x00\x00\x00\x03\x00\x00\x00\xFF\xFF\xFF\xFF]",
                  30),
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 1;
    // The fuzz target reads data[0] % 64 + 1 bytes at a time, so seed 0 arrives byte by byte and
    // seed 3 (21) in reads of 22.
    const std::string input = static_cast<char>(i * 7) + seeds[i];
    const bool ok = std::fwrite(input.data(), 1, input.size(), file) == input.size();
    // fclose comes first in the condition, so the file is closed after a short write too, and an
    // error that shows only on flushing still counts.
    if (std::fclose(file) != 0 || !ok) return 1;
  }
  return 0;
}
