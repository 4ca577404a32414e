// FFmpeg's log lines of this process (av_log, up to AV_LOG_INFO), as the engine's callback would
// receive them; for suites that link FFmpeg.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace orvel_test {

// Collects from construction until destruction, which gives FFmpeg its default callback back.
class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Lines().clear();
    }
    av_log_set_callback(Callback);
  }
  ~LogCapture() { av_log_set_callback(av_log_default_callback); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::string Text() { return LinesUpTo(AV_LOG_INFO); }
  // The lines of errors (AV_LOG_ERROR and more severe).
  static std::string Errors() { return LinesUpTo(AV_LOG_ERROR); }
  static bool Has(const std::string& part) { return Text().find(part) != std::string::npos; }

 private:
  struct Line {
    int level;
    std::string text;
  };

  static std::string LinesUpTo(int level) {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string text;
    for (const Line& line : Lines()) {
      if (line.level <= level) text += line.text;
    }
    return text;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  static void Callback(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_INFO) return;
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back({level, line});
  }
};

}  // namespace orvel_test
