// The library's module handle: an address inside it, stored when the library is loaded.
#pragma once

// Null until the library's load-time start-up has run.
const void* ModuleHandle();
