// The configuration file and the process-wide settings it sets.
#include "core/config.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>

#include "core/json.h"
#include "core/text_utils.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

// These defaults are in force until a file parses, and a later load returns to them for members it
// lacks.
constexpr int32_t kDefaultAVLogLevel = 32;
constexpr int32_t kDefaultTraceLevel = 3;
constexpr int32_t kDefaultFpsStat = 10;

// Written by LoadConfig and read by any thread without a lock; a second in-process application
// object may load the file again while engine threads read them.
std::atomic<int32_t> g_avLogLevel{kDefaultAVLogLevel};
std::atomic<int32_t> g_fpsStat{kDefaultFpsStat};

constexpr size_t kReadChunk = 8192;
constexpr unsigned char kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};

}  // namespace

// Outside the unnamed namespace because the header declares it extern for other sources.
std::atomic<int32_t> g_configTraceLevel{kDefaultTraceLevel};

void LoadConfig(const std::u16string& folder) {
  std::string text;
  ReadWholeFile(folder + u"/OrvelVideoPlayer.conf", &text);  // whatever was read is parsed
  // Parsing through c_str() ends at the first NUL in the file. The holder frees the tree on each
  // return path.
  JsonHolder root(cJSON_Parse(text.c_str()));
  if (root.IsNull()) return;
  // Relaxed order is enough because no other data is published through these values; a reader may
  // briefly see one new setting beside an old one.
  g_avLogLevel.store(JsonGetInt(root.Get(), "AVLogLevel", kDefaultAVLogLevel),
                     std::memory_order_relaxed);
  g_configTraceLevel.store(JsonGetInt(root.Get(), "TraceLevel", kDefaultTraceLevel),
                           std::memory_order_relaxed);
  JsonGetInt(root.Get(), "DebugLog", 0);  // recognised, without effect
  g_fpsStat.store(JsonGetInt(root.Get(), "FpsStat", kDefaultFpsStat), std::memory_order_relaxed);
}

int32_t GetAVLogLevel() { return g_avLogLevel.load(std::memory_order_relaxed); }

int32_t GetFpsStat() { return g_fpsStat.load(std::memory_order_relaxed); }

bool FpsStatElapsed(int64_t* start_us, int32_t* elapsed_ms) {
  const int64_t now = platform::MonotonicMicros();
  // Zero marks a period not yet started: the first call starts it now and measures 0 ms elapsed.
  if (*start_us == 0) *start_us = now;
  const int64_t elapsed = (now - *start_us) / 1000;
  // The comparison is strict: with a period of 10, 10000 ms is still false and 10001 ms is true.
  // On false, `*elapsed_ms` is left untouched.
  if (elapsed <= int64_t{GetFpsStat()} * 1000) return false;
  *elapsed_ms = static_cast<int32_t>(std::min<int64_t>(elapsed, INT32_MAX));
  *start_us = now;
  return true;
}

bool ReadWholeFile(const std::u16string& path, std::string* out) {
  out->clear();
  platform::File file;
  if (file.Open(WideToMultiByte(CP_UTF8, path), platform::File::kRead) != platform::ERROR_SUCCESS) {
    return false;
  }
  uint64_t size = 0;
  if (file.GetSize(&size) != platform::ERROR_SUCCESS) return false;
  // An empty file counts as read in full.
  if (size == 0) return true;

  char chunk[kReadChunk];
  uint64_t counted = 0;
  while (counted < size) {
    size_t read = 0;
    // A failed read or an early end leaves the bytes gathered so far in `*out`, and the count
    // below then reports failure.
    if (file.Read(chunk, sizeof(chunk), &read) != platform::ERROR_SUCCESS || read == 0) break;
    // Only the start of the file is tested; the same three bytes further on are content and stay.
    if (counted == 0 && read >= sizeof(kUtf8Bom) &&
        std::memcmp(chunk, kUtf8Bom, sizeof(kUtf8Bom)) == 0) {
      out->append(chunk + sizeof(kUtf8Bom), read - sizeof(kUtf8Bom));
    } else {
      out->append(chunk, read);
    }
    counted += read;  // the byte-order mark counts too
  }
  // Counts bytes read, not bytes kept: a 10-byte file with the mark leaves 7 in `*out` and still
  // matches.
  return counted == size;
}
