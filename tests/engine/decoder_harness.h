// Test helpers for the decoder: a consumer thread that takes every buffer and notification as a
// render thread would, and small servers on 127.0.0.1 (nginx, a server that stops mid-file and
// one that never answers).
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvel/decoder.h"

namespace decoder_test {

struct Frame {
  int64_t pts;
  uint32_t flags;
  uint32_t width, height, type;
  int sequence;  // order among frames, blocks and notifications
};

struct Block {
  int64_t pts;
  uint32_t size;
  uint32_t rate;
  int sequence;
};

struct Note {
  std::string text;
  int sequence;
  uint32_t seek;  // the seek the Decoder tagged the text with (its end reports)
};

// One decoder from CreateDecoder, started, with a consumer thread taking its buffers.
class DecoderRun {
 public:
  // `before_init` runs on the decoder between CreateDecoder and Init.
  explicit DecoderRun(const std::string& url, const std::string& config = "{}",
                      const std::function<void(IDecoder*)>& before_init = nullptr);
  ~DecoderRun();  // stops the consumer and releases the decoder
  DecoderRun(const DecoderRun&) = delete;
  DecoderRun& operator=(const DecoderRun&) = delete;

  IDecoder* decoder() { return decoder_; }

  // While not consuming, buffers stay in the decoder's pools (notifications are still taken).
  void SetConsuming(bool consuming) { consuming_ = consuming; }
  // Audio blocks alone: left in the pool while off, so that the audio decoder stops at once
  // instead of taking the audio in while the video starts.
  void SetConsumingAudio(bool consuming) { consuming_audio_ = consuming; }
  // Hands the pts of each frame taken to SetPlayPosition, as the video render thread does.
  void SetReportPosition(bool report) { report_position_ = report; }

  // Waits until `count` notifications of that type have arrived.
  bool WaitNotify(const std::string& type, int count = 1, int timeout_ms = 20000);
  int CountNotify(const std::string& type);
  std::vector<Note> Notes();
  std::vector<Frame> Frames();
  std::vector<Block> Blocks();
  // Frames taken after notification `sequence`.
  std::vector<Frame> FramesAfter(int sequence);
  // The sequence number of the n-th (from 1) notification of that type, or -1.
  int NotifySequence(const std::string& type, int n = 1);

  // Releases now (the destructor does nothing more); returns how long Release took in ms.
  long long Release();

 private:
  void Consume();

  IDecoder* decoder_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> consuming_{true};
  std::atomic<bool> consuming_audio_{true};
  std::atomic<bool> report_position_{false};
  std::mutex mutex_;
  int sequence_ = 0;
  std::vector<Frame> frames_;
  std::vector<Block> blocks_;
  std::vector<Note> notes_;
  std::thread consumer_;
};

// "{\"type\":\"X\"..." has type X.
bool HasType(const std::string& text, const std::string& type);
// The integer member `key` of a notification text, or `fallback`.
long long NumberIn(const std::string& text, const std::string& key, long long fallback = -1);

// A free TCP port on 127.0.0.1 (bound and released: good enough for one test).
int FreePort();

// nginx serving `root` on 127.0.0.1, run from a temporary folder; with `https`, over TLS with a
// certificate for 127.0.0.1 signed by a CA made for the test (CaFile()); with `rtmp`, also its
// RTMP module on a port of its own, application "live" (a stopped publisher ends its readers'
// input: publish_notify on).
class NginxServer {
 public:
  explicit NginxServer(const std::string& root, bool https = false, bool rtmp = false);
  ~NginxServer();
  bool Running() const { return pid_ > 0; }
  std::string Url(const std::string& name) const;
  std::string RtmpUrl(const std::string& name) const;
  std::string CaFile() const { return folder_ + "/ca.pem"; }
  // One line per http request served: "user agent" "X-Orvel-Test header", as nginx logs them
  // (an absent one is "-").
  std::string AccessLog() const;
  // True once a publisher has started publishing on the RTMP application.
  bool Published() const;
  // SIGTERM lets nginx close its connections; SIGKILL breaks them off.
  void Stop(int signal = SIGTERM);

 private:
  bool MakeCertificates();

  std::string folder_;
  bool https_;
  int port_ = 0;
  int rtmp_port_ = 0;
  int pid_ = -1;
};

// `ffmpeg -re -i clip -c copy -f flv url`: publishes a clip in real time until it ends or is
// stopped; it dies with the test and holds none of its output.
class Publisher {
 public:
  Publisher(const std::string& clip, const std::string& url);
  ~Publisher();
  // Ends the publishing as a user would (SIGINT: ffmpeg closes its stream) and waits for it.
  void Stop();

 private:
  int pid_ = -1;
};

// A raw http server on 127.0.0.1. kHalfThenClose answers every request for `file` (Range too)
// with its full length but sends only bytes of its first half, then closes; kHalfThenStall does
// the same but keeps the connection open without sending more; kNeverAnswer accepts
// connections and never sends a byte; kOneBytePerSecond sends its answer one byte a second;
// kEndlessHeader sends a header line that never ends, a kilobyte every 10 ms.
class RawServer {
 public:
  enum Mode { kHalfThenClose, kHalfThenStall, kNeverAnswer, kOneBytePerSecond, kEndlessHeader };
  RawServer(Mode mode, const std::string& file);
  ~RawServer();
  std::string Url() const;
  int Connections() const { return connections_; }

 private:
  void Serve();
  void Answer(int client);
  // Reads the request; false when none came.
  bool ReadRequest(int client, std::string* request);
  // Sends `chunk` again and again, `interval_ms` apart, as long as the peer takes it.
  void Trickle(int client, const std::string& first, const std::string& chunk, int interval_ms);

  Mode mode_;
  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace decoder_test
