// The library's module handle, kept by its load-time start-up.
#include "host/module_handle.h"

namespace {

const void* g_module = nullptr;  // written once at load, before any export runs

// What the loader runs when the library is loaded: an address inside it names the library.
__attribute__((constructor)) void OnModuleLoad() {
  g_module = reinterpret_cast<const void*>(&OnModuleLoad);
}

}  // namespace

const void* ModuleHandle() { return g_module; }
