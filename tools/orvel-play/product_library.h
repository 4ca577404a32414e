// The product library as orvel-play loads it, as any host may: dlopen, and its exports by name.
#pragma once

#include <string>

#include "orvel/player.h"
#include "orvel/video_player.h"

// The exports orvel-play plays through.
struct ProductLibrary {
  decltype(&CreatePlayer) create_player = nullptr;
  decltype(&CreateSDKVideoPlayer) create_video_player = nullptr;
  decltype(&DeleteSDKVideoPlayer) delete_video_player = nullptr;

  // Loads the library at `path` and finds the exports; false, with the reason on stderr, when
  // either fails. The library is never unloaded (it is linked -z nodelete).
  bool Load(const std::string& path);
};
