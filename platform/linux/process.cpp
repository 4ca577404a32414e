// The running process: id, command line from /proc/self/cmdline, nice values for the priority
// classes, and an exit that skips static destructors.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/result.h"

namespace platform {

namespace {

struct PriorityClassNice {
  uint32_t priority_class;
  int nice;
};

// From the lowest priority to the highest.
constexpr PriorityClassNice kClasses[] = {
    {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10},
    {NORMAL_PRIORITY_CLASS, 0}, {ABOVE_NORMAL_PRIORITY_CLASS, -5},
    {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20},
};

std::atomic<ExitHook> g_exit_hook{nullptr};
std::atomic<bool> g_background{false};

// The I/O priority classes of ioprio_set(2).
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassNone = 0;  // scheduled by the nice value, the default
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioWhoProcess = 1;  // with a thread id: that thread

uint32_t PriorityError(int error) {
  return error == EACCES ? ERROR_PRIVILEGE_NOT_HELD : ERROR_ACCESS_DENIED;
}

// Runs `set(tid)` (0 or an errno value) for every thread of the process; the first refusal ends
// it. A thread that ended meanwhile is passed over.
template <typename SetThread>
uint32_t ForEveryThread(SetThread set) {
  bool any = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      char* end = nullptr;
      const long tid = strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      const int error = set(static_cast<int>(tid));
      if (error == ESRCH) continue;
      if (error != 0) {
        closedir(tasks);
        return PriorityError(error);
      }
      any = true;
    }
    closedir(tasks);
  }
  if (!any) {
    const int error = set(static_cast<int>(gettid()));
    if (error != 0) return PriorityError(error);
  }
  return ERROR_SUCCESS;
}

uint32_t SetIoClass(int io_class) {
  return ForEveryThread([io_class](int tid) {
    return syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, io_class << kIoprioClassShift) == 0
               ? 0
               : errno;
  });
}

uint32_t SetBackgroundMode(bool begin) {
  if (g_background.load() == begin) {
    return begin ? ERROR_PROCESS_MODE_ALREADY_BACKGROUND : ERROR_PROCESS_MODE_NOT_BACKGROUND;
  }
  const uint32_t result = SetIoClass(begin ? kIoprioClassIdle : kIoprioClassNone);
  if (result == ERROR_SUCCESS) g_background.store(begin);
  return result;
}

bool NeedsQuotes(const std::string& arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Quotes as CommandLineToArgvW splits: backslashes count only before a quote.
void AppendQuoted(const std::string& arg, std::string* out) {
  out->push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out->append(backslashes * 2 + 1, '\\');
    } else {
      out->append(backslashes, '\\');
    }
    backslashes = 0;
    out->push_back(c);
  }
  out->append(backslashes * 2, '\\');  // they stand before the closing quote
  out->push_back('"');
}

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string CommandLineText() {
  std::string text;
  bool first = true;
  for (const std::string& arg : CommandLineArguments()) {
    if (!first) text.push_back(' ');
    first = false;
    if (NeedsQuotes(arg)) {
      AppendQuoted(arg, &text);
    } else {
      text += arg;
    }
  }
  return text;
}

uint32_t SetPriorityClass(uint32_t priority_class) {
  if (priority_class == PROCESS_MODE_BACKGROUND_BEGIN) return SetBackgroundMode(true);
  if (priority_class == PROCESS_MODE_BACKGROUND_END) return SetBackgroundMode(false);
  int nice = 0;
  bool known = false;
  for (const auto& entry : kClasses) {
    if (entry.priority_class == priority_class) {
      nice = entry.nice;
      known = true;
    }
  }
  if (!known) return ERROR_INVALID_PARAMETER;
  // On Linux the nice value belongs to each thread, so every thread of the process is set; threads
  // started later inherit it from their creator.
  return ForEveryThread([nice](int tid) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
  });
}

uint32_t GetPriorityClass() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's value
  if (nice == -1 && errno != 0) return NORMAL_PRIORITY_CLASS;
  uint32_t found = REALTIME_PRIORITY_CLASS;
  for (const auto& entry : kClasses) {
    if (entry.nice >= nice) found = entry.priority_class;  // the last one at or above it
  }
  return found;
}

void SetExitHook(ExitHook hook) { g_exit_hook.store(hook); }

void ExitProcess(uint32_t code) {
  if (ExitHook hook = g_exit_hook.load()) hook();
  _exit(static_cast<int>(code));
}

}  // namespace platform
