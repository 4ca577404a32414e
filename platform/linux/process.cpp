// The running process: id, command line from /proc/self/cmdline, nice values for the priority
// classes, an exit that skips static destructors, and the signals that ask it to end.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/result.h"
#include "platform/thread.h"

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

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<TerminationHandler> g_termination_handler{nullptr};
std::atomic<int> g_signal_pipe_in{-1};   // set before any handler is installed
std::atomic<int> g_signal_pipe_out{-1};  // the watch thread's

// The signal handler: only a write to a pipe, which is async-signal-safe; the watch thread reads
// the number and does the work.
void PassSignalOn(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  // A full pipe already holds signals enough to end the process: dropping this one loses nothing.
  [[maybe_unused]] const ssize_t written = write(g_signal_pipe_in.load(), &byte, 1);
  errno = saved;
}

void* WatchSignals(void* /*arg*/) {
  SetCurrentThreadName("signals");
  const int out = g_signal_pipe_out.load();
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(out, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    if (TerminationHandler handler = g_termination_handler.load()) handler(byte);
  }
}

}  // namespace

bool HandleTerminationSignals(TerminationHandler on_signal) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  g_termination_handler.store(on_signal);
  if (g_signal_pipe_in.load() >= 0) return true;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  fcntl(ends[1], F_SETFL, O_NONBLOCK);  // the handler must never wait
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  g_signal_pipe_out.store(ends[0]);
  const int started = pthread_create(&thread, &attr, &WatchSignals, nullptr);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  g_signal_pipe_in.store(ends[1]);
  for (const int signal_number : kTerminationSignals) {
    struct sigaction now {};
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &PassSignalOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the other threads' calls go on as if nothing came
    sigaction(signal_number, &action, nullptr);
  }
  return true;
}

void ExitProcess(uint32_t code) {
  if (ExitHook hook = g_exit_hook.load()) hook();
  _exit(static_cast<int>(code));
}

}  // namespace platform
