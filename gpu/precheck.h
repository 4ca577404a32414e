// The hardware pre-check: whether a Vulkan device with what the chosen frame path needs can be
// made on the chosen adapter, tried on a worker thread that the caller waits for 3000 ms at most.
// Messages go to FFmpeg's log (av_log with no context); none to the trace log.
#pragma once

#include <cstdint>

// 0 passed; -1 no worker thread; -2 the worker ended with a code other than 0; -3 it did not end
// within 3000 ms (it is left to end alone).
using PrecheckResult = int32_t;

// What the frame path needs of the device besides Vulkan 1.2, timeline semaphores, a graphics
// queue, fd-exportable RGBA images and filterable 8- and 16-bit planes.
enum class PrecheckSource {
  kVulkanUpload,  // frames uploaded into Vulkan images
  kVaapi,         // VAAPI frames imported as dma-bufs with DRM format modifiers
};

// Exit codes of d3d11va_device_create, the worker's result.
inline constexpr int kPrecheckLoadFunctionsError = 10;
inline constexpr int kPrecheckCreateDeviceError = 11;

// Loads libvulkan.so.1 and resolves the two entry points the check uses; safe from concurrent
// workers. A failure is tried again on the next call.
void load_functions();

// The check itself: `device` is the adapter index as decimal text (the whole text, in range), or
// null for the first device that is not a CPU one. 0, 10 (load_functions error) or 11.
int d3d11va_device_create(const char* device, PrecheckSource source);

// The worker's procedure; `param` is a heap record it owns and frees.
uint32_t d3d11va_precheck_thread_entry(void* param);

// Runs the check on the thread "gpu-precheck" and waits up to 3000 ms for it.
PrecheckResult precheck_d3d11va_hw(const char* device,
                                   PrecheckSource source = PrecheckSource::kVaapi);
