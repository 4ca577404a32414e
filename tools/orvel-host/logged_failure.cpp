// The reason of a failed play, read back from the trace log.
#include "logged_failure.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/text_utils.h"
#include "gpu/ffmpeg_ptr.h"

namespace {

// One line of the log: "[date time.ms] [tag] [tid] message".
struct LogLine {
  long pid = 0;
  long tid = 0;
  std::string message;
};

bool ParseLine(const std::string& text, LogLine* line) {
  size_t at = text.find("] [");
  if (text.empty() || text[0] != '[' || at == std::string::npos) return false;
  char* end = nullptr;
  line->pid = strtol(text.c_str() + at + 3, &end, 10);
  if (end == nullptr || end[0] != ']' || end[1] != ' ' || end[2] != '[') return false;
  line->tid = strtol(end + 3, &end, 10);
  if (end == nullptr || end[0] != ']' || end[1] != ' ') return false;
  line->message = end + 2;
  return true;
}

// The lines of `pid` after the first `offset` bytes of the file; the whole file when it is now
// shorter (it was emptied at an open since).
std::vector<LogLine> LinesOf(const std::string& path, uint64_t offset, long pid) {
  std::vector<LogLine> lines;
  std::ifstream file(path, std::ios::binary);
  if (!file) return lines;
  file.seekg(0, std::ios::end);
  if (static_cast<uint64_t>(file.tellg()) < offset) offset = 0;
  file.seekg(static_cast<std::streamoff>(offset));
  std::string text;
  while (std::getline(file, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    LogLine line;
    if (ParseLine(text, &line) && line.pid == pid) lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The number after `key` in `text`, or 0 when it is not there.
int NumberAfter(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : atoi(text.c_str() + at + strlen(key));
}

}  // namespace

std::string ProductTraceLogPath() {
  const std::u16string data = GetAppDataPath();
  if (data.empty()) return std::string();
  return WideToMultiByte(CP_UTF8, data) + "/Orvel/logs/playersdk/OrvelVideoPlayer64.log";
}

uint64_t TraceLogSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string LoggedFailureReason(const std::string& path, uint64_t offset, long pid) {
  const std::vector<LogLine> lines = LinesOf(path, offset, pid);
  // The demux thread's last failure line, then FFmpeg's own lines of that thread since it began
  // to open the input (the engine's own lines there begin "Decoder-" or "OpenStream ").
  for (size_t failed = lines.size(); failed-- > 0;) {
    const std::string& message = lines[failed].message;
    std::string reason;
    int error = 0;
    if (StartsWith(message, "avformat_open_input failed: ret = ")) {
      error = NumberAfter(message, "ret = ");
      const size_t url = message.find(", url = ");
      reason = "cannot open " +
               (url == std::string::npos ? std::string("the input") : message.substr(url + 8));
    } else if (StartsWith(message, "avformat_find_stream_info failed: ret = ")) {
      error = NumberAfter(message, "ret = ");
      reason = "the streams of the input were not found";
    } else {
      continue;
    }
    const std::string error_text = AvErrorText(error);
    reason += ": " + error_text;
    std::vector<std::string> own;
    for (size_t i = failed; i-- > 0;) {
      const LogLine& line = lines[i];
      if (line.tid != lines[failed].tid) continue;
      if (StartsWith(line.message, "Decoder-") &&
          line.message.find("OpenStream Start") != std::string::npos) {
        break;
      }
      if (StartsWith(line.message, "Decoder-") || StartsWith(line.message, "OpenStream ") ||
          line.message == error_text) {
        continue;
      }
      own.insert(own.begin(), line.message.substr(0, 300));
    }
    // The last few say what went wrong; a long probe may have logged many.
    if (own.size() > 3) own.erase(own.begin(), own.end() - 3);
    if (!own.empty()) {
      reason += " (";
      for (size_t i = 0; i < own.size(); ++i) reason += (i == 0 ? "" : "; ") + own[i];
      reason += ")";
    }
    return reason;
  }
  return std::string();
}
