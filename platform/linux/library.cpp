// Shared libraries over dlopen: by soname only, and never closed, because threads that outlive
// their caller (a pre-check left to end alone) may still run inside them.
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* LoadSystemLibrary(const char* soname, std::string* error) {
  if (soname == nullptr) return nullptr;
  // A name with a slash would be opened as a path.
  for (const char* c = soname; *c != '\0'; ++c) {
    if (*c == '/') {
      if (error != nullptr) *error = "not a soname";
      return nullptr;
    }
  }
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : "dlopen failed";
  }
  return library;
}

void* GetLibraryProc(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

}  // namespace platform
