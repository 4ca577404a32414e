// What the codes of a failed preparation mean, and the input opened again with FFmpeg to say why
// it failed.
#include "play_failure.h"

#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

// As the engine opens an input: these protocols alone, 5 s for each network operation, 10 s for
// the open and the probe together, and the same probe.
constexpr char kProtocolWhitelist[] = "file,http,https,tls,tcp,rtmp,crypto";
constexpr char kNetworkTimeoutUs[] = "5000000";
constexpr int64_t kOpenTimeoutMs = 10000;
constexpr int64_t kProbeSize = 1024000;
constexpr int64_t kAnalyzeDurationUs = 3000000;

// FFmpeg's messages kept for the reason: the last few say what went wrong, each cut short.
constexpr size_t kMessagesKept = 3;
constexpr size_t kMessageBytes = 300;

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// FFmpeg's messages of one thread, each whole line as it logs it, while an instance lives. Its
// log callback is the process's own, so no other FFmpeg user may run meanwhile (the session has
// ended when the reason is asked for).
class MessageCapture {
 public:
  MessageCapture() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      thread_ = std::this_thread::get_id();
      lines_.clear();
      partial_.clear();
    }
    av_log_set_callback(Callback);
  }
  ~MessageCapture() { av_log_set_callback(av_log_default_callback); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines = lines_;
    if (!partial_.empty()) lines.push_back(partial_);
    return lines;
  }

 private:
  static void Callback(void* /*context*/, int level, const char* format, va_list arguments) {
    // Information and below do not say why an open failed.
    if (level > AV_LOG_WARNING) return;
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    const int written = vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (written <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() != thread_) return;
    // A message may come in pieces: a line ends at its newline.
    for (const char* at = text; *at != '\0'; ++at) {
      if (*at == '\n') {
        if (!partial_.empty()) lines_.push_back(partial_.substr(0, kMessageBytes));
        partial_.clear();
      } else if (*at != '\r') {
        partial_ += *at;
      }
    }
  }

  static std::mutex mutex_;
  static std::thread::id thread_;          // guarded by mutex_
  static std::vector<std::string> lines_;  // guarded by mutex_
  static std::string partial_;             // guarded by mutex_
};

std::mutex MessageCapture::mutex_;
std::thread::id MessageCapture::thread_;
std::vector<std::string> MessageCapture::lines_;
std::string MessageCapture::partial_;

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

// A URL without user info and query, which can carry credentials.
std::string ShownUrl(const std::string& url) {
  std::string text = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const size_t host = scheme + 3;
  const size_t path = text.find('/', host);
  const size_t at = text.rfind('@', path == std::string::npos ? text.size() : path);
  if (at != std::string::npos && at >= host) text.erase(host, at + 1 - host);
  return text;
}

// The string member `key` of the configuration document (names without regard to case); empty
// when the text is no JSON or the member is missing or no string.
std::string ConfigString(const std::string& config, const char* key) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> document(cJSON_Parse(config.c_str()),
                                                           cJSON_Delete);
  const cJSON* member = cJSON_GetObjectItem(document.get(), key);
  if (!cJSON_IsString(member) || member->valuestring == nullptr) return std::string();
  return member->valuestring;
}

struct DictionaryFree {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct InputClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

int InterruptAtDeadline(void* deadline_ms) {
  return MonotonicMs() >= *static_cast<const int64_t*>(deadline_ms) ? 1 : 0;
}

}  // namespace

std::string PrepareCodeText(int code) {
  switch (code) {
    case 1:
      return "the input could not be opened or its streams were not found";
    case 2:
      return "the input has neither a video nor an audio stream to play; without a sound device "
             "no audio stream is played";
    case 3:
      return "the video decoder could not be opened";
    case 4:
      return "the audio decoder could not be opened";
    default:
      return "a failure of code " + std::to_string(code);
  }
}

std::string OpenFailureReason(const std::string& url, const std::string& config) {
  avformat_network_init();
  AVDictionary* options = nullptr;
  // FFmpeg's HTTP protocol takes the agent as "user_agent".
  if (const std::string agent = ConfigString(config, "user_agent"); !agent.empty()) {
    av_dict_set(&options, "user_agent", agent.c_str(), 0);
  }
  if (const std::string headers = ConfigString(config, "headers"); !headers.empty()) {
    av_dict_set(&options, "headers", headers.c_str(), 0);
  }
  av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
  av_dict_set(&options, "rw_timeout", kNetworkTimeoutUs, 0);
  av_dict_set(&options, "tls_verify", "1", 0);
  if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && *ca_file) {
    av_dict_set(&options, "ca_file", ca_file, 0);
  }
  std::unique_ptr<AVDictionary, DictionaryFree> option_owner(options);

  std::string reason;
  int error = 0;
  std::vector<std::string> messages;
  {
    MessageCapture capture;
    int64_t deadline_ms = MonotonicMs() + kOpenTimeoutMs;
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
      error = AVERROR(ENOMEM);
    } else {
      context->interrupt_callback.callback = InterruptAtDeadline;
      context->interrupt_callback.opaque = &deadline_ms;
      // A context that fails to open is freed by FFmpeg itself.
      AVDictionary* open_options = option_owner.release();
      error = avformat_open_input(&context, url.c_str(), nullptr, &open_options);
      option_owner.reset(open_options);
    }
    if (error < 0) {
      reason = "cannot open " + ShownUrl(url);
    } else {
      const std::unique_ptr<AVFormatContext, InputClose> input(context);
      input->probesize = kProbeSize;
      input->max_analyze_duration = kAnalyzeDurationUs;
      error = avformat_find_stream_info(input.get(), nullptr);
      if (error < 0) reason = "the streams of the input were not found";
    }
    messages = capture.Lines();
  }
  avformat_network_deinit();
  if (error >= 0) return std::string();

  reason += ": " + ErrorText(error);
  if (messages.size() > kMessagesKept) {
    messages.erase(messages.begin(), messages.end() - kMessagesKept);
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    reason += (i == 0 ? " (" : "; ") + messages[i];
  }
  if (!messages.empty()) reason += ")";
  return reason;
}
