// Subtitle latency through the Player: from the hand-over of the first frame at or after a cue's
// start (or past its end) to the onSubtitleInfo that shows (or clears) it, as the host sees both,
// in frame intervals (median and p95), at speeds 1 and 2.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/player/player.h"

namespace {

constexpr int kCues = 25;
// The Decoder reads about 8 s ahead of playback and keeps at most 10 subtitles: cues closer than
// this would be dropped, as the engine drops them.
constexpr int64_t kCueSpacingMs = 1200;
constexpr int64_t kFrameMs = 40;  // 25 fps

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Cue i: starts every kCueSpacingMs + an offset that moves it across the frame grid, lasts ~300 ms.
int64_t CueStart(int i) { return 1000 + int64_t{i} * kCueSpacingMs + (i * 13) % 40; }
int64_t CueEnd(int i) { return CueStart(i) + 280 + (i * 11) % 40; }

std::string SrtTime(int64_t ms) {
  char text[32];
  snprintf(text, sizeof(text), "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
           static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
           static_cast<long long>(ms % 1000));
  return text;
}

// The clip, made once: 25 fps video, FLAC audio (no encoder delay) and kCues cues.
std::string MakeClip() {
  const std::string path = "/tmp/orvel-bench-subtitles.mkv";
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  const std::string srt = "/tmp/orvel-bench-subtitles.srt";
  FILE* file = fopen(srt.c_str(), "w");
  if (file == nullptr) return "";
  for (int i = 0; i < kCues; ++i) {
    fprintf(file, "%d\n%s --> %s\nCue %d\n\n", i + 1, SrtTime(CueStart(i)).c_str(),
            SrtTime(CueEnd(i)).c_str(), i);
  }
  fclose(file);
  const int64_t seconds = CueEnd(kCues - 1) / 1000 + 2;
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=160x120:r=25:d=" +
      std::to_string(seconds) + " -f lavfi -i sine=f=440:r=44100:d=" + std::to_string(seconds) +
      " -i " + srt + " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a flac -c:s srt " +
      path;
  const int status = std::system(command.c_str());
  remove(srt.c_str());
  return status == 0 ? path : "";
}

struct Stamp {
  int64_t value;  // pts of a frame, or 1 for a show and 0 for a clear
  int64_t at_us;
};

// Plays the clip to its end as a host that polls without pause; the frames and subtitle texts
// with the time each was taken.
void Play(const std::string& clip, uint32_t speed, std::vector<Stamp>* frames,
          std::vector<Stamp>* subtitles) {
  Player player(clip.c_str(), "{}");
  player.SetSpeed(speed);
  auto take_frame = [&] {
    IDecoderVideoBuffer* frame = nullptr;
    player.GetVideoFrame(&frame);
    if (frame == nullptr) return false;
    frames->push_back({frame->GetPts(), NowUs()});
    player.ReleaseVideoFrame(frame);
    return true;
  };
  for (bool completed = false; !completed;) {
    bool busy = take_frame();
    IDecoderStringBuffer* text = nullptr;
    player.GetNotify(&text);
    if (text != nullptr) {
      const std::string body = text->GetText();
      const int64_t at = NowUs();
      text->Release();
      if (body.find("onSubtitleInfo") != std::string::npos) {
        subtitles->push_back({body.find("\"info\":\"\"") == std::string::npos ? 1 : 0, at});
      }
      completed = body.find("onPlayCompleted") != std::string::npos;
      busy = true;
    }
    if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // The last frames may still wait when the completion comes.
  while (take_frame()) {
  }
}

// When the host took the first frame past `ms` (at or after it when `inclusive`).
int64_t FrameTaken(const std::vector<Stamp>& frames, int64_t ms, bool inclusive) {
  for (const Stamp& frame : frames) {
    if (inclusive ? frame.value >= ms : frame.value > ms) return frame.at_us;
  }
  return -1;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main() {
  setenv("ORVEL_WAVE_DEVICE", "null", 0);
  const std::string clip = MakeClip();
  if (clip.empty()) {
    fprintf(stderr, "cannot make the clip (is ffmpeg installed?)\n");
    return 1;
  }
  printf("subtitle latency in frame intervals (%d cues, 25 fps), host-side hand-over to text\n",
         kCues);
  for (const uint32_t speed : {100u, 200u}) {
    std::vector<Stamp> frames, subtitles;
    Play(clip, speed, &frames, &subtitles);
    if (subtitles.size() != size_t{kCues} * 2) {
      fprintf(stderr, "speed %u: %zu subtitle texts, %d expected\n", speed, subtitles.size(),
              kCues * 2);
      return 1;
    }
    const double interval_us = static_cast<double>(kFrameMs) * 1000 * 100 / speed;
    std::vector<double> show, clear;
    for (int i = 0; i < kCues; ++i) {
      const int64_t shown = FrameTaken(frames, CueStart(i), true);
      const int64_t passed = FrameTaken(frames, CueEnd(i), false);
      show.push_back(static_cast<double>(subtitles[2 * i].at_us - shown) / interval_us);
      clear.push_back(static_cast<double>(subtitles[2 * i + 1].at_us - passed) / interval_us);
    }
    printf("speed %.1f: show median %.3f p95 %.3f, clear median %.3f p95 %.3f\n", speed / 100.0,
           Quantile(show, 0.5), Quantile(show, 0.95), Quantile(clear, 0.5), Quantile(clear, 0.95));
  }
  return 0;
}
