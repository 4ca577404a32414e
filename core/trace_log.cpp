// The trace log writer: whole lines appended under the log file's own lock, which every process
// that writes the same file shares and which ends with its holders.
#include "core/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "core/text_utils.h"
#include "core/wide_format.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/timed_mutex.h"

std::atomic<int32_t> g_traceLevel{TRACE_LEVEL_INFO};

namespace {

constexpr uint32_t kLockTimeoutMs = 1000;
constexpr uint64_t kMaxSizeAtOpen = 4194304;  // a larger log is emptied when it is opened
constexpr size_t kMaxMessageBytes = 2097151;
constexpr size_t kMaxMessageUnits = 1048575;
// The log carries URLs, request headers and command lines: only the user may read it.
constexpr uint32_t kLogPermissions = 0600;

// Process-wide and never destroyed: engine threads may still write while static destructors run.
// `file`, `tag` and `wide_tag` are set before `open` becomes true and never change afterwards, so
// writers read them without a lock.
struct TraceState {
  std::mutex open_lock;  // two in-process hosts may open the log at once
  // The file's lock is held by the open file, not by a thread, so this process's writers take
  // turns for it.
  platform::TimedMutex turn;
  platform::File file;
  std::string tag;
  std::u16string wide_tag;
  std::atomic<bool> open{false};
};

TraceState& State() {
  static TraceState* state = new TraceState;
  return *state;
}

// Takes this process's turn, then the file's lock across processes, within one wait of 1000 ms.
// A holder that died gave the lock back as it ended, so nothing is ever found abandoned.
bool LockLog(TraceState& state) {
  const uint32_t start = platform::TimeGetTime();
  if (state.turn.Wait(kLockTimeoutMs) != platform::WAIT_OBJECT_0) return false;
  const uint32_t waited = platform::TimeGetTime() - start;
  const uint32_t left = waited < kLockTimeoutMs ? kLockTimeoutMs - waited : 0;
  if (state.file.Lock(left) == platform::WAIT_OBJECT_0) return true;
  state.turn.Release();
  return false;
}

void UnlockLog(TraceState& state) {
  state.file.Unlock();
  state.turn.Release();
}

// "[2027-01-01 04:56:07.123] "
std::string TimeStamp(const platform::LocalTime& time) {
  char stamp[96];
  int size = snprintf(stamp, sizeof(stamp), "[%4d-%02d-%02d %02d:%02d:%02d.%03d] ", time.year,
                      time.month, time.day, time.hour, time.minute, time.second, time.millisecond);
  return std::string(stamp, size > 0 ? static_cast<size_t>(size) : 0);
}

std::string ThreadField() { return "[" + std::to_string(platform::CurrentThreadId()) + "] "; }

std::u16string WidenAscii(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

void WriteLine(TraceState& state, const std::string& line, bool flush) {
  if (!LockLog(state)) return;  // the line is dropped
  // The file is in append mode: every write lands at the end as it is at that moment, so lines of
  // other processes are never overwritten. Failures are ignored, as nobody could be told.
  state.file.Write(line.data(), line.size());
  UnlockLog(state);
  // The line is in the file already; forcing it to the disk needs no lock, and other writers
  // need not wait for the disk.
  if (flush) state.file.Flush();
}

}  // namespace

void TraceOpen(const std::u16string& path, int32_t /*unused*/, const std::string& tag) {
  TraceState& state = State();
  std::lock_guard<std::mutex> guard(state.open_lock);
  if (state.open.load(std::memory_order_acquire)) return;

  // The file is its own lock, so it is opened (made when missing) before the lock is taken; a
  // file that cannot be opened, or whose lock is not obtained, leaves the log closed.
  platform::File file;
  if (file.Open(WideToMultiByte(CP_UTF8, path), platform::File::kWriteAppend, kLogPermissions) !=
      platform::ERROR_SUCCESS) {
    return;
  }
  if (file.Lock(kLockTimeoutMs) != platform::WAIT_OBJECT_0) return;
  // Truncated under the lock, so no other process writes into the part being cut away.
  uint64_t size = 0;
  if (file.GetSize(&size) != platform::ERROR_SUCCESS || size > kMaxSizeAtOpen) file.Truncate(0);
  file.Unlock();

  // Set, not appended: a retry after a failed open must not repeat the tag.
  state.tag = "[" + tag + "] ";
  state.wide_tag = MultiByteToWide(CP_UTF8, state.tag);
  state.file = std::move(file);
  state.open.store(true, std::memory_order_release);
}

void TraceWrite(int32_t level, bool flush, const char* format, ...) {
  if (level < g_traceLevel.load(std::memory_order_relaxed)) return;
  TraceState& state = State();
  if (!state.open.load(std::memory_order_acquire)) return;
  platform::LocalTime time = platform::GetLocalTime();  // before the wait, as the caller saw it

  try {
    std::string line = TimeStamp(time) + state.tag + ThreadField();
    char small[1024];
    va_list args;
    va_start(args, format);
    int needed = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (needed < 0) return;
    if (static_cast<size_t>(needed) < sizeof(small)) {
      line.append(small, static_cast<size_t>(needed));
    } else {
      // A per-call buffer for long messages, cut to the capacity of the log's line buffer.
      size_t kept = static_cast<size_t>(needed) < kMaxMessageBytes ? static_cast<size_t>(needed)
                                                                   : kMaxMessageBytes;
      size_t start = line.size();
      line.resize(start + kept + 1);
      va_start(args, format);
      vsnprintf(line.data() + start, kept + 1, format, args);
      va_end(args);
      line.resize(start + kept);
    }
    line += "\r\n";
    WriteLine(state, line, flush);
  } catch (const std::bad_alloc&) {
    // No memory for the line: it is dropped, as a log without its buffer writes nothing.
  }
}

void TraceWriteW(int32_t level, bool flush, const char16_t* format, ...) {
  if (level < g_traceLevel.load(std::memory_order_relaxed)) return;
  TraceState& state = State();
  if (!state.open.load(std::memory_order_acquire)) return;
  platform::LocalTime time = platform::GetLocalTime();

  try {
    std::u16string line = WidenAscii(TimeStamp(time)) + state.wide_tag + WidenAscii(ThreadField());
    va_list args;
    va_start(args, format);
    FormatWideV(&line, kMaxMessageUnits, format, args);
    va_end(args);
    line += u"\r\n";
    // Converted into a buffer of its own: 1,048,575 units may take three times as many bytes.
    WriteLine(state, platform::WideCharToMultiByte(platform::CP_ACP, line.data(), line.size()),
              flush);
  } catch (const std::bad_alloc&) {
  }
}

bool TraceVerbose() { return g_traceLevel.load(std::memory_order_relaxed) <= TRACE_LEVEL_VERBOSE; }
