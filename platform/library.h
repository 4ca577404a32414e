// Shared libraries loaded by name, the counterpart of LoadLibrary and GetProcAddress.
#pragma once

#include <string>

namespace platform {

// Loads a system library by its soname ("libvulkan.so.1"): the dynamic linker's own search, never
// a path of ours. Null when it cannot be loaded; `*error` (when given) then holds dlerror's text.
// A library that loaded is never unloaded.
void* LoadSystemLibrary(const char* soname, std::string* error = nullptr);

// The address of an exported symbol of a loaded library; null when it has none.
void* GetLibraryProc(void* library, const char* name);

}  // namespace platform
