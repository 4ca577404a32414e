// The configuration file beside the library ("OrvelVideoPlayer.conf") and the process-wide
// settings it sets: FFmpeg's log level, the trace threshold and the statistics period.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The `TraceLevel` setting (default 3), which PlayerApp::InitLog copies into g_traceLevel right
// after the trace log is opened. Written only by LoadConfig.
extern std::atomic<int32_t> g_configTraceLevel;

// Reads "<folder>/OrvelVideoPlayer.conf" and sets the three settings: each to the integer value
// of its member (names matched without regard to case) or to its default when the member is
// missing or not a number. A file that is missing or does not parse changes none of them.
void LoadConfig(const std::u16string& folder);

// FFmpeg's log level (default 32).
int32_t GetAVLogLevel();

// Seconds between two "[stat] " lines (default 10). It may be as large as INT32_MAX: compare
// elapsed milliseconds against GetFpsStat() * 1000 in 64 bits.
int32_t GetFpsStat();

// The period of a thread's "[stat] " lines, kept in `*start_us` (0 before the first call; the
// monotonic clock in microseconds): true once more than GetFpsStat() seconds have passed since
// it, with the milliseconds passed in `*elapsed_ms`; the period then starts again.
bool FpsStatElapsed(int64_t* start_us, int32_t* elapsed_ms);

// Reads the whole file at `path` into `*out` (replaced), without a leading UTF-8 byte-order mark.
// True when every byte of the file was read; false when it cannot be opened (`*out` empty) or a
// read fails.
bool ReadWholeFile(const std::u16string& path, std::string* out);
