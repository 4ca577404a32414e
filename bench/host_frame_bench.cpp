// The video shared memory's costs, each against the bare operation it is built on, as ratios:
//   hand-off: one 1080p ARGB frame from the player's WriteVideoFrame (wait for the event, copy,
//     give it back, 1003 over a real socket) until a host thread has read it under the event,
//     against one memcpy of the same bytes;
//   letterbox: WriteVideoFrame of 1280x720 into 640x480 (fill, scale, event, 1003) against
//     libyuv ARGBScale alone into 640x360.
// usage: orvel_host_frame_bench [FRAMES] (default 300)
#include <libyuv.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text_utils.h"
#include "host/ipc_package.h"
#include "host/player_app_ipc.h"
#include "orvel/player_app.h"
#include "platform/named_event.h"
#include "platform/pipe.h"
#include "platform/result.h"
#include "platform/shared_memory.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class BenchApp final : public PlayerApp {
 public:
  using PlayerApp::RunInProcess;
  using PlayerApp::WriteVideoFrame;
  void OnRunApp() override {}
  void OnExitApp() override {}
};

class NullHandler final : public IPlayerMsgHandler {
 public:
  unsigned Start() override { return 0; }
  void WaitConnected() override {}
  void Invoke(const IPCParam*, int) override {}
  void Reserved(std::string, std::string) override {}
  void Detach() override {}
  void Close() override {}
};

std::vector<uint8_t> Pixels(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  return pixels;
}

// The host's side: reads S, opens the event and the mapping by the names it is sent, and copies
// each frame out under the event when 1003 arrives.
void HostThread(platform::Pipe* s, std::atomic<int>* frames_read, std::vector<uint8_t>* copy) {
  platform::NamedEvent event;
  platform::SharedMemory memory;
  std::string buffer;
  std::vector<char> chunk(65536);
  size_t n = 0;
  while (s->Read(chunk.data(), chunk.size(), &n) == platform::ERROR_SUCCESS) {
    buffer.append(chunk.data(), n);
    IPCPackage package;
    while (ParsePackage(&buffer, &package)) {
      const int code = package.params.empty() ? 0 : package.params[0].Int();
      if (code == PLAYERAPPMSG_READY) {
        event.Open(WideToMultiByte(CP_UTF8, package.params.at(1).WString()));
      } else if (code == PLAYERAPPMSG_VIDEO_FM_CREATED) {
        memory.Open(WideToMultiByte(CP_UTF8, package.params.at(1).WString()), 0);
      } else if (code == PLAYERAPPMSG_VIDEO_FRAME && memory.IsOpen() &&
                 event.Wait(1000) == platform::WAIT_OBJECT_0) {
        uint32_t header[4];
        memcpy(header, memory.Data(), sizeof(header));
        memcpy(copy->data(), memory.Data() + VIDEO_FM_HEADER_BYTES,
               static_cast<size_t>(header[1]) * header[2] * 4);
        event.Set();
        ++*frames_read;
      }
      package = IPCPackage();
    }
  }
}

double HandOffSeconds(int frames) {
  const std::string suffix = "bench" + std::to_string(getpid());
  platform::PipeServer s_server, c_server;
  if (s_server.Listen("ORVEL_IPC_PIPE_S_" + suffix) != platform::ERROR_SUCCESS ||
      c_server.Listen("ORVEL_IPC_PIPE_C_" + suffix) != platform::ERROR_SUCCESS) {
    return -1;
  }
  PlayerAppIPC link(MultiByteToWide(CP_UTF8, suffix), nullptr, true);
  platform::Pipe s, c;
  if (s_server.Accept(5000, &s) != platform::ERROR_SUCCESS ||
      c_server.Accept(5000, &c) != platform::ERROR_SUCCESS || link.Start() != 0) {
    return -1;
  }
  const auto pixels = Pixels(1920, 1080);
  std::vector<uint8_t> copy(pixels.size());
  std::atomic<int> frames_read{0};
  BenchApp app;
  app.RunInProcess(u"", &link);
  std::thread host(HostThread, &s, &frames_read, &copy);
  // The first frame makes the block; it is not timed.
  app.WriteVideoFrame(1920, 1080, pixels.data(), VIDEO_FM_KIND_ARGB, -1, -1);
  while (frames_read.load() < 1) std::this_thread::yield();
  const double start = Now();
  for (int i = 0; i < frames; ++i) {
    app.WriteVideoFrame(1920, 1080, pixels.data(), VIDEO_FM_KIND_ARGB, -1, -1);
    while (frames_read.load() < i + 2) std::this_thread::yield();  // until the host has it
  }
  const double seconds = Now() - start;
  link.Close();
  s.Shutdown();
  host.join();
  return memcmp(copy.data(), pixels.data(), pixels.size()) == 0 ? seconds / frames : -1;
}

double MemcpySeconds(int frames) {
  const auto pixels = Pixels(1920, 1080);
  std::vector<uint8_t> target(pixels.size());
  const double start = Now();
  for (int i = 0; i < frames; ++i) {
    memcpy(target.data(), pixels.data(), pixels.size());
    asm volatile("" : : "r"(target.data()) : "memory");
  }
  return (Now() - start) / frames;
}

double LetterboxSeconds(int frames) {
  const auto pixels = Pixels(1280, 720);
  NullHandler host;
  BenchApp app;
  app.RunInProcess(u"", &host);
  app.WriteVideoFrame(1280, 720, pixels.data(), VIDEO_FM_KIND_ARGB, 640, 480);
  const double start = Now();
  for (int i = 0; i < frames; ++i) {
    app.WriteVideoFrame(1280, 720, pixels.data(), VIDEO_FM_KIND_ARGB, 640, 480);
  }
  return (Now() - start) / frames;
}

double ScaleSeconds(int frames) {
  const auto pixels = Pixels(1280, 720);
  std::vector<uint8_t> target(640 * 360 * 4);
  const double start = Now();
  for (int i = 0; i < frames; ++i) {
    libyuv::ARGBScale(pixels.data(), 1280 * 4, 1280, 720, target.data(), 640 * 4, 640, 360,
                      libyuv::kFilterBox);
  }
  return (Now() - start) / frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 300;
  if (frames <= 0) return 2;
  // The application objects open their trace log in the user's folder: keep it out of the way.
  char folder[] = "/tmp/orvel-bench-XXXXXX";
  if (mkdtemp(folder) != nullptr) setenv("XDG_DATA_HOME", folder, 1);
  const double handoff = HandOffSeconds(frames);
  const double copy = MemcpySeconds(frames);
  const double letterbox = LetterboxSeconds(frames);
  const double scale = ScaleSeconds(frames);
  if (handoff < 0) {
    fprintf(stderr, "hand-off failed\n");
    return 1;
  }
  printf("1080p ARGB hand-off (write, 1003, host read): %8.1f us/frame\n", handoff * 1e6);
  printf("memcpy of the same 8,294,400 bytes:          %8.1f us/frame\n", copy * 1e6);
  printf("ratio hand-off/memcpy: %.2f\n", handoff / copy);
  printf("letterbox 1280x720 -> 640x480 (WriteVideoFrame): %8.1f us/frame\n", letterbox * 1e6);
  printf("libyuv ARGBScale 1280x720 -> 640x360 alone:     %8.1f us/frame\n", scale * 1e6);
  printf("ratio letterbox/ARGBScale: %.2f\n", letterbox / scale);
  return 0;
}
