// The exports of the product library as a host that loads it finds them: the library of the
// build tree, or a copy of it elsewhere.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "orvel/decoder.h"
#include "orvel/player.h"
#include "orvel/player_app.h"
#include "orvel/video_player.h"

namespace orvel_test {

struct ProductLibrary {
  decltype(&CreateSDKVideoPlayer) create = nullptr;
  decltype(&DeleteSDKVideoPlayer) destroy = nullptr;
  decltype(&CreatePlayer) create_player = nullptr;
  decltype(&CreateDecoder) create_decoder = nullptr;
  decltype(&CreateOrvelVideoPlayerApp) create_app = nullptr;
  decltype(&ReleaseOrvelVideoPlayerApp) release_app = nullptr;

  // Loads the library at `path` (it is never unloaded).
  static ProductLibrary Load(const std::string& path) {
    ProductLibrary library;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (handle == nullptr) return library;
    library.Find(handle, "CreateSDKVideoPlayer", &library.create);
    library.Find(handle, "DeleteSDKVideoPlayer", &library.destroy);
    library.Find(handle, "CreatePlayer", &library.create_player);
    library.Find(handle, "CreateDecoder", &library.create_decoder);
    library.Find(handle, "CreateOrvelVideoPlayerApp", &library.create_app);
    library.Find(handle, "ReleaseOrvelVideoPlayerApp", &library.release_app);
    return library;
  }
  // The library of the build tree.
  static const ProductLibrary& Built() {
    static const ProductLibrary library = Load(ORVEL_PRODUCT_LIBRARY);
    return library;
  }

 private:
  template <typename Function>
  static void Find(void* handle, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
  }
};

}  // namespace orvel_test
