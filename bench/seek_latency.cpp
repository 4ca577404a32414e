// Precise-seek latency of the Player: from IPlayer::Seek to the first frame of the seek handed to
// the host, for a series of seeks across a clip, one line per seek in ms. The host side polls its
// frames every 0.2 ms so that its own polling adds next to nothing. bench/seek_vs_mpv.py runs it
// beside mpv.
//
// usage: orvel_seek_latency CLIP FRACTION...   (each FRACTION of the duration is one seek)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "orvel/player.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pause(double ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

// Takes notifications and frames for `ms`, as a host does; true once a text of `type` came.
bool Serve(IPlayer* player, double ms, const char* type) {
  bool seen = false;
  const double end = NowMs() + ms;
  while (NowMs() < end) {
    IDecoderStringBuffer* text = nullptr;
    for (player->GetNotify(&text); text != nullptr; player->GetNotify(&text)) {
      if (type != nullptr && std::strstr(text->GetText(), type) != nullptr) seen = true;
      text->Release();
    }
    IDecoderVideoBuffer* frame = nullptr;
    player->GetVideoFrame(&frame);
    if (frame != nullptr) player->ReleaseVideoFrame(frame);
    Pause(0.2);
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLIP FRACTION...\n", argv[0]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  IPlayer* player = CreatePlayer(argv[1], "{}");
  if (player == nullptr) return 1;
  if (!Serve(player, 10000, "\"code\":0")) {
    std::fprintf(stderr, "the clip did not prepare\n");
    player->Release();
    return 1;
  }
  Serve(player, 500, nullptr);
  for (int i = 2; i < argc; ++i) {
    const float pos = std::strtof(argv[i], nullptr);
    const double start = NowMs();
    player->Seek(pos, true, false);
    double latency = -1;
    while (NowMs() - start < 10000) {
      IDecoderStringBuffer* text = nullptr;
      for (player->GetNotify(&text); text != nullptr; player->GetNotify(&text)) text->Release();
      IDecoderVideoBuffer* frame = nullptr;
      player->GetVideoFrame(&frame);
      if (frame != nullptr) {
        const bool of_the_seek = (frame->GetFlags() & VIDEOBUFFER_FLAG_SEEK) != 0;
        player->ReleaseVideoFrame(frame);
        if (of_the_seek) {
          latency = NowMs() - start;
          break;
        }
      }
      Pause(0.2);
    }
    std::printf("%.3f %.2f\n", pos, latency);
    std::fflush(stdout);
    Serve(player, 400, nullptr);  // plays on a little, as a user's seek leaves it
  }
  player->Release();
  return 0;
}
