// The decoder test helpers: consumer thread, nginx runner and raw http servers.
#include "decoder_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/buffers/audio_buffer.h"
#include "engine/decoder/decoder.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace decoder_test {

// The consumer thread starts only after Init(), so before_init has the decoder to itself and can
// set it up before anything runs. From then on Consume() is the one place that takes from the
// decoder. It files copies under mutex_, and tests read those through the accessors below.
DecoderRun::DecoderRun(const std::string& url, const std::string& config,
                       const std::function<void(IDecoder*)>& before_init)
    : decoder_(CreateDecoder(url.c_str(), config.c_str())) {
  if (before_init) before_init(decoder_);
  decoder_->Init();
  consumer_ = std::thread([this] { Consume(); });
}

DecoderRun::~DecoderRun() { Release(); }

// Joins the consumer before releasing the decoder, because Consume() uses decoder_ without a lock.
// The returned milliseconds cover the decoder's own Release() only, not the join. A second call,
// such as the destructor's after an explicit one, finds decoder_ null and returns 0.
long long DecoderRun::Release() {
  stop_ = true;
  if (consumer_.joinable()) consumer_.join();
  if (decoder_ == nullptr) return 0;
  const long long start = orvel_test::MonotonicMs();
  // Buffers still held by nobody are in the pools; the decoder deletes them.
  decoder_->Release();
  decoder_ = nullptr;
  return orvel_test::MonotonicMs() - start;
}

// Each pass takes at most one notification, one frame and one audio block. All three draw from the
// same sequence_ counter, so a test can tell whether a frame was taken before or after a
// notification. Notifications are taken even while consuming_ is off, which lets tests fill the
// pools and still wait for reports.
void DecoderRun::Consume() {
  while (!stop_) {
    bool busy = false;
    // The Decoder's own taking, as its Player takes them: the text with its seek tag.
    uint32_t seek = 0;
    IDecoderStringBuffer* text = static_cast<Decoder*>(decoder_)->TakeNotify(&seek);
    if (text) {
      std::lock_guard<std::mutex> lock(mutex_);
      notes_.push_back({text->GetText(), sequence_++, seek});
      text->Release();
      busy = true;
    }
    if (consuming_) {
      IDecoderVideoBuffer* frame = nullptr;
      if (decoder_->GetVideoBuffer(&frame)) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          frames_.push_back({frame->GetPts(), frame->GetFlags(), frame->GetWidth(),
                             frame->GetHeight(), frame->GetType(), sequence_++});
        }
        // The position must be reported before the frame goes back to the pool, since its pts is
        // read from the buffer.
        if (report_position_) decoder_->SetPlayPosition(frame->GetPts());
        decoder_->ReleaseVideoBuffer(frame);
        busy = true;
      }
      IDecoderAudioBuffer* block = nullptr;
      // The flag is tested first, so with audio consumption off GetAudioBuffer() is not called and
      // the blocks stay in the decoder.
      if (consuming_audio_ && decoder_->GetAudioBuffer(&block)) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          blocks_.push_back({block->GetPts(), block->GetSize(),
                             static_cast<AudioBuffer*>(block)->rate(), sequence_++});
        }
        decoder_->ReleaseAudioBuffer(block);
        busy = true;
      }
    }
    // Sleeps only after a pass that took nothing, so a backlog is drained without pauses.
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Counts every matching notification since the run began, not since this call. To wait for a
// second end report after a seek, pass count 2; with 1 the earlier report would satisfy it at
// once.
bool DecoderRun::WaitNotify(const std::string& type, int count, int timeout_ms) {
  return orvel_test::WaitFor([&] { return CountNotify(type) >= count; }, timeout_ms);
}

int DecoderRun::CountNotify(const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const Note& note : notes_) count += HasType(note.text, type) ? 1 : 0;
  return count;
}

// Returns the sequence of the n-th match, or -1 when there are fewer. The && lowers n on matching
// notes only: with n = 2 the first match leaves 1 and the second reaches 0 and returns.
int DecoderRun::NotifySequence(const std::string& type, int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Note& note : notes_) {
    if (HasType(note.text, type) && --n == 0) return note.sequence;
  }
  return -1;
}

// Returns a copy made under the lock, as Frames() and Blocks() do, so callers can iterate while
// the consumer keeps appending.
std::vector<Note> DecoderRun::Notes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}

std::vector<Frame> DecoderRun::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<Block> DecoderRun::Blocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}

// Takes no lock itself because Frames() already does. The comparison is strict, so passing a
// notification's sequence gives the frames taken after it.
std::vector<Frame> DecoderRun::FramesAfter(int sequence) {
  std::vector<Frame> after;
  for (const Frame& frame : Frames()) {
    if (frame.sequence > sequence) after.push_back(frame);
  }
  return after;
}

// A plain text search, not a JSON parse. The closing quote in the pattern keeps a type from
// matching a longer one that starts the same, and a space after the colon would prevent a match.
bool HasType(const std::string& text, const std::string& type) {
  return text.find("\"type\":\"" + type + "\"") != std::string::npos;
}

// Reads the first occurrence of the key. The fallback covers a missing key only: a value that is
// not a number, such as a quoted string, gives 0, and 12.7 gives 12.
long long NumberIn(const std::string& text, const std::string& key, long long fallback) {
  const std::string pattern = "\"" + key + "\":";
  const size_t at = text.find(pattern);
  if (at == std::string::npos) return fallback;
  return std::strtoll(text.c_str() + at + pattern.size(), nullptr, 10);
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname() reads back. The
// socket is closed so that the server started next can bind that port itself.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

namespace {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

std::string TempFolderPath() {
  // mkdtemp() overwrites the X's in place, so this has to be a writable array and not a pointer to
  // a literal.
  char pattern[] = "/tmp/orvel-nginx-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "/tmp";
}

// Starts `argv` as a child that dies with the test and holds none of its output: ctest waits for
// every holder of a test's output pipe to let go.
pid_t StartQuietChild(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    // This setting is kept across execvp(), so it still applies once the new program has replaced
    // the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit() skips the exit handlers and stdio flushing inherited from the test process, which
    // would otherwise run a second time in the child.
    _exit(127);
  }
  return pid;
}

}  // namespace

// Makes a CA, a server key with its signing request, an extension file, and the certificate signed
// by that CA; the && chain stops at the first failure. The subjectAltName entry is needed because
// clients that verify the host match an IP address against it.
bool NginxServer::MakeCertificates() {
  const std::string f = "'" + folder_ + "'";
  const std::string quiet = " > /dev/null 2>&1";
  return std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orvel-test-ca"
                      " -keyout " +
                      f + "/ca.key -out " + f + "/ca.pem" + quiet)
                         .c_str()) == 0 &&
         std::system(("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + f +
                      "/server.key -out " + f + "/server.csr" + quiet)
                         .c_str()) == 0 &&
         std::system(("printf 'subjectAltName=IP:127.0.0.1\\n' > " + f + "/ext.cnf").c_str()) ==
             0 &&
         std::system(("openssl x509 -req -days 2 -in " + f + "/server.csr -CA " + f +
                      "/ca.pem -CAkey " + f + "/ca.key -CAcreateserial -extfile " + f +
                      "/ext.cnf -out " + f + "/server.pem" + quiet)
                         .c_str()) == 0;
}

NginxServer::NginxServer(const std::string& root, bool https, bool rtmp)
    : folder_(TempFolderPath()), https_(https) {
  port_ = FreePort();
  if (https_ && !MakeCertificates()) return;
  // Spliced in right after the listen port: " ssl;" completes that directive, and the last line
  // has no semicolon because the configuration text below adds it.
  const std::string tls = https_ ? " ssl;\n    ssl_certificate " + folder_ +
                                       "/server.pem;\n    ssl_certificate_key " + folder_ +
                                       "/server.key"
                                 : "";
  std::ofstream conf(folder_ + "/nginx.conf");
  // nginx accepts load_module only ahead of the events block, so this line has to be written
  // first.
  if (rtmp) conf << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n";
  // Without a daemon or a master process, the forked child is the server itself, so pid_ is the
  // process that Stop() signals and reaps.
  conf << "daemon off;\nmaster_process off;\nuser root;\npid " << folder_ << "/nginx.pid;\n"
       << "error_log " << folder_ << "/error.log;\n"
       << "events { worker_connections 64; }\n"
       // Each request's user agent and test header, as they arrived.
       << "http {\n  log_format orvel '\"$http_user_agent\" \"$http_x_orvel_test\"';\n"
       << "  access_log " << folder_ << "/access.log orvel;\n"
       << "  client_body_temp_path " << folder_ << ";\n"
       << "  proxy_temp_path " << folder_ << ";\n  fastcgi_temp_path " << folder_ << ";\n"
       << "  uwsgi_temp_path " << folder_ << ";\n  scgi_temp_path " << folder_ << ";\n"
       << "  types { video/mp4 mp4; }\n  default_type application/octet-stream;\n"
       << "  server {\n    listen 127.0.0.1:" << port_ << tls << ";\n    root " << root
       << ";\n  }\n}\n";
  if (rtmp) {
    rtmp_port_ = FreePort();
    // FFmpeg's reader ends its input only on the notification of a stopped publisher.
    conf << "rtmp {\n  server {\n    listen 127.0.0.1:" << rtmp_port_ << ";\n"
         << "    application live {\n      live on;\n      publish_notify on;\n"
         << "      exec_publish /usr/bin/touch " << folder_ << "/published;\n    }\n  }\n}\n";
  }
  // Closing flushes the configuration to disk before nginx is started to read it.
  conf.close();
  pid_ = StartQuietChild({"/usr/sbin/nginx", "-p", folder_, "-c", folder_ + "/nginx.conf"});
  // An rtmp_port_ of 0 means no RTMP server was asked for, so only the HTTP port is probed. If the
  // ports do not accept within 10 seconds, the child is stopped.
  const bool up = orvel_test::WaitFor(
      [&] { return Accepts(port_) && (rtmp_port_ == 0 || Accepts(rtmp_port_)); }, 10000);
  if (!up) Stop();
}

NginxServer::~NginxServer() {
  Stop();
  std::system(("rm -rf '" + folder_ + "'").c_str());
}

// waitpid() reaps the child and blocks until it has exited. Setting pid_ to -1 makes a later call,
// such as the destructor's, do nothing.
void NginxServer::Stop(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NginxServer::Url(const std::string& name) const {
  return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + name;
}

std::string NginxServer::RtmpUrl(const std::string& name) const {
  return "rtmp://127.0.0.1:" + std::to_string(rtmp_port_) + "/live/" + name;
}

// Gives an empty string when the log does not exist. nginx writes a line when a request ends, so
// one still in progress is not listed yet.
std::string NginxServer::AccessLog() const {
  std::ifstream in(folder_ + "/access.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool NginxServer::Published() const { return access((folder_ + "/published").c_str(), F_OK) == 0; }

Publisher::Publisher(const std::string& clip, const std::string& url) {
  // With -re the clip is sent at its own playing speed, like a live source, and -c copy passes the
  // streams on without encoding them again.
  pid_ = StartQuietChild({"ffmpeg", "-nostdin", "-re", "-i", clip, "-c", "copy", "-f", "flv", url});
}

Publisher::~Publisher() { Stop(); }

void Publisher::Stop() {
  if (pid_ <= 0) return;
  // SIGINT lets ffmpeg finish its output and close the connection in order. The polling waitpid()
  // reaps it, and SIGKILL follows only if it is still running after 10 seconds.
  kill(pid_, SIGINT);
  if (!orvel_test::WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

RawServer::RawServer(Mode mode, const std::string& file) : mode_(mode) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  body_ = content.str();
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  listen(listener_, 16);
  // The thread starts last, when the port is known and the socket is listening, so Url() can be
  // used as soon as the constructor returns.
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  // Serve() uses listener_ and adds to held_ without a lock, so the thread must have ended before
  // either is closed.
  thread_.join();
  for (int fd : held_) close(fd);
  close(listener_);
}

std::string RawServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/clip.mp4";
}

// Serves one client at a time. The 20 ms poll limit lets the loop notice stop_ when nobody
// connects.
void RawServer::Serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    if (mode_ == kNeverAnswer) {
      held_.push_back(client);
      continue;
    }
    Answer(client);
    // Holding the socket open makes the client see a stall; closing it would show the end of the
    // connection instead.
    if (mode_ == kHalfThenStall) {
      held_.push_back(client);
    } else {
      close(client);
    }
  }
}

// Collects until the blank line that ends the headers, searching the whole text so that a
// terminator split between two reads is found. Returns false when the client closes or stays
// silent for 2 seconds.
bool RawServer::ReadRequest(int client, std::string* request) {
  char chunk[2048];
  while (request->find("\r\n\r\n") == std::string::npos) {
    pollfd readable{client, POLLIN, 0};
    if (poll(&readable, 1, 2000) <= 0) return false;
    const ssize_t n = recv(client, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    request->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

void RawServer::Trickle(int client, const std::string& first, const std::string& chunk,
                        int interval_ms) {
  if (send(client, first.data(), first.size(), MSG_NOSIGNAL) < 0) return;
  while (!stop_) {
    // Waits in 10 ms slices so that the destructor's join is not held up for a whole interval.
    for (int waited = 0; waited < interval_ms && !stop_; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    if (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
  }
}

void RawServer::Answer(int client) {
  std::string request;
  if (!ReadRequest(client, &request)) return;
  if (mode_ == kOneBytePerSecond) {
    // A valid answer, were it ever finished: one byte of it a second.
    Trickle(client, "H", "T", 1000);
    return;
  }
  if (mode_ == kEndlessHeader) {
    Trickle(client, "HTTP/1.1 200 OK\r\nX-Padding: ", std::string(1024, 'a'), 10);
    return;
  }
  size_t offset = 0;
  const size_t range = request.find("Range: bytes=");
  // 13 is the length of "Range: bytes=", so parsing starts at the first digit. The range's end is
  // ignored: the headers always describe offset to the last byte.
  if (range != std::string::npos) offset = std::strtoull(request.c_str() + range + 13, nullptr, 10);
  const size_t total = body_.size();
  const size_t half = total / 2;
  std::ostringstream head;
  if (range != std::string::npos) {
    head << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " << offset << "-" << total - 1
         << "/" << total << "\r\n";
  } else {
    head << "HTTP/1.1 200 OK\r\n";
  }
  // The length promises everything from offset on, but only bytes before half are sent. For a
  // 1000-byte file, a plain request announces 1000 and gets 500, a range from 200 announces 800
  // and gets 300, and one from 600 gets headers alone.
  head << "Content-Length: " << total - offset
       << "\r\nAccept-Ranges: bytes\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n";
  std::string reply = head.str();
  if (offset < half) reply += body_.substr(offset, half - offset);
  size_t sent = 0;
  // send() may accept only part of the reply, so the loop continues from the bytes already sent.
  while (sent < reply.size() && !stop_) {
    const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace decoder_test
