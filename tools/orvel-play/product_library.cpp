// Loading the product library and finding its exports.
#include "product_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

// Opens the library and fills the struct's function pointers by name, succeeding only when all
// three are found.
template <typename Function>
bool Find(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

}  // namespace

bool ProductLibrary::Load(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here instead of during play; RTLD_LOCAL keeps the
  // library's symbols out of later loads' lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    fprintf(stderr, "orvel-play: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  // Stops at the first missing name, leaving later pointers as they were.
  if (!Find(handle, "CreatePlayer", &create_player) ||
      !Find(handle, "CreateSDKVideoPlayer", &create_video_player) ||
      !Find(handle, "DeleteSDKVideoPlayer", &delete_video_player)) {
    fprintf(stderr,
            "orvel-play: %s lacks the exports CreatePlayer, CreateSDKVideoPlayer and "
            "DeleteSDKVideoPlayer\n",
            path.c_str());
    return false;
  }
  return true;
}
