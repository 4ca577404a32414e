// Decode throughput of the Decoder alone (frames taken from its pool as fast as it fills them)
// against the ffmpeg command decoding the same 1080p H.264 clip to the null muxer, both held to
// the same CPUs so that both decode with the same number of threads.
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "orvel/decoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// The clip, made once in the build tree: 1920 x 1080, 25 fps, 20 s, video only (so only video
// decoding counts).
std::string MakeClip() {
  const std::string path = std::string(ORVEL_BINARY_DIR) + "/bench/decoder-1080p.mp4";
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc2=s=1920x1080:r=25:d=20 -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p "
      "-an " +
      path;
  if (Run(command) != 0) return "";
  return path;
}

bool HasType(IDecoderStringBuffer* text, const char* type) {
  return std::strstr(text->GetText(), type) != nullptr;
}

// Seconds the Decoder takes from Init to its last frame; *frames gets the frame count.
double TimeDecoder(const std::string& clip, int* frames) {
  IDecoder* decoder = CreateDecoder(clip.c_str(), "{}");
  const double start = Now();
  decoder->Init();
  bool done = false;
  *frames = 0;
  double end = start;
  while (true) {
    IDecoderStringBuffer* text = nullptr;
    for (decoder->GetNotify(&text); text != nullptr; decoder->GetNotify(&text)) {
      if (HasType(text, "\"videoDecodeCompleted\"")) done = true;
      if (HasType(text, "\"onPlayPrepare\",\"code\":") && !HasType(text, "\"code\":0")) {
        std::fprintf(stderr, "decoder failed: %s\n", text->GetText());
        text->Release();
        decoder->Release();
        return -1;
      }
      text->Release();
    }
    IDecoderVideoBuffer* frame = nullptr;
    if (decoder->GetVideoBuffer(&frame)) {
      ++*frames;
      end = Now();
      decoder->ReleaseVideoBuffer(frame);
      continue;
    }
    if (done) break;
    std::this_thread::yield();
  }
  decoder->Release();
  return end - start;
}

double TimeFfmpeg(const std::string& clip, int threads) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads " +
                              std::to_string(threads) + " -i " + clip + " -f null -";
  const double start = Now();
  if (Run(command) != 0) return -1;
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);  // the decoder's own lines would drown the result
  const int cpus = argc > 1 ? std::atoi(argv[1]) : 4;
  if (cpus < 1 || cpus > CPU_SETSIZE) return 2;
  // Both run on the same CPUs (the ffmpeg child inherits the mask), chosen among those this
  // process was given. With thread_count 0 the Decoder's H.264 decoder takes cpus + 1 threads;
  // ffmpeg is given the same count.
  cpu_set_t given;
  CPU_ZERO(&given);
  if (sched_getaffinity(0, sizeof(given), &given) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  if (CPU_COUNT(&given) < cpus) {
    std::fprintf(stderr, "only %d CPUs are given to this process\n", CPU_COUNT(&given));
    return 2;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (!CPU_ISSET(cpu, &given)) continue;
    CPU_SET(cpu, &set);
    ++taken;
  }
  if (sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("sched_setaffinity");
  const int threads = cpus > 1 ? cpus + 1 : 1;

  const std::string clip = MakeClip();
  if (clip.empty()) {
    std::fprintf(stderr, "could not make the clip (ffmpeg with libx264 needed)\n");
    return 1;
  }
  int frames = 0;
  TimeDecoder(clip, &frames);  // warm the file cache and the libraries
  const double decoder_s = TimeDecoder(clip, &frames);
  const double ffmpeg_s = TimeFfmpeg(clip, threads);
  if (decoder_s <= 0 || ffmpeg_s <= 0) return 1;
  std::printf("clip: %s (1920x1080 H.264, %d frames)\n", clip.c_str(), frames);
  std::printf("cpus: %d, decode threads: %d\n", cpus, threads);
  std::printf("Decoder: %.3f s, %.1f frames/s\n", decoder_s, frames / decoder_s);
  std::printf("ffmpeg -threads %d -f null: %.3f s, %.1f frames/s\n", threads, ffmpeg_s,
              frames / ffmpeg_s);
  std::printf("ratio Decoder/ffmpeg throughput: %.2f\n", ffmpeg_s / decoder_s);
  return 0;
}
