// The recording tests' input: a clip opened and probed as the demux thread does.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

#include "gpu/ffmpeg_ptr.h"

// The opened, probed clip at `path`; null when FFmpeg cannot open or probe it.
inline FormatContextPtr OpenClip(const std::string& path) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) return nullptr;
  FormatContextPtr owned(input);
  if (avformat_find_stream_info(input, nullptr) < 0) return nullptr;
  return owned;
}
