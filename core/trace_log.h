// The trace log: one text file per process (shared by every process that uses the same library
// file), written one whole line at a time under the file's own lock, which every process that
// writes the file shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

inline constexpr int32_t TRACE_LEVEL_VERBOSE = 2;  // per-packet and per-frame detail, "[stat] "
inline constexpr int32_t TRACE_LEVEL_INFO = 3;     // life cycle, "[warn] ", FFmpeg's own log
inline constexpr int32_t TRACE_LEVEL_ERROR = 4;

// Threshold: a line is written only when its level is at least this value (default 3). Any
// thread may change it at any time; each write reads it afresh.
extern std::atomic<int32_t> g_traceLevel;

// Opens the log file at `path` once per process; `tag` (the process id) is written as "[tag] "
// on every line. `unused` is ignored. A call that finds the log open does nothing; a call that
// cannot open it, or does not get its lock within 1000 ms, leaves the log closed (every write a
// no-op) and a later call may try again. A log larger than 4 MiB is emptied. The log is never
// closed: it stays open until the process ends.
void TraceOpen(const std::u16string& path, int32_t unused, const std::string& tag);

// Writes one line "[date time.ms] [tag] [tid] message\r\n" when `level` >= g_traceLevel and the
// log is open; otherwise the arguments are not even formatted. The line is dropped when the log's
// lock is not obtained within 1000 ms. The message is cut at 2,097,151 bytes. Never pass outside
// text as `format`: write it through "%s".
// Each line reaches the kernel with one write(2); with `flush` it is also forced to the disk
// (fdatasync) before the call returns.
void TraceWrite(int32_t level, bool flush, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same with a UTF-16 format following MSVC's wide printf: "%s" takes a const char16_t*
// ("%hs" and "%S" a narrow const char*), "%c" a char16_t. The message is cut at 1,048,575 units;
// the whole line is converted to the ANSI code page (UTF-8 here) before it is written.
void TraceWriteW(int32_t level, bool flush, const char16_t* format, ...);

// True when level-2 lines would be written; test it before building an expensive message.
bool TraceVerbose();
