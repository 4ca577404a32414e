// Child processes for tests: re-running the test binary in a role, waiting for it, killing it.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Runs the test binary a second time as a child and tracks it by pid. Start puts the role name in
// an environment variable and spawns this executable; in the child, the ChildRole constructor with
// that name finds it, runs the role on the arguments read back from /proc and exits. In the
// parent, Wait polls until it has reaped the child, and only then can the same object start
// another.
extern char** environ;

namespace orvel_test {

namespace {

constexpr char kRoleVariable[] = "ORVEL_TEST_CHILD_ROLE";

// This process's arguments after the program name, as the parent passed them.
std::vector<std::string> OwnArguments() {
  std::vector<std::string> args;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) all.append(buffer, static_cast<size_t>(n));
  close(fd);
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    // Arguments are NUL-terminated: "exe\0a\0\0" gives "a" and an empty string, the program name
    // being dropped.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

}  // namespace

ChildRole::ChildRole(const char* name, ChildMain main) {
  const char* role = getenv(kRoleVariable);
  if (role == nullptr || std::strcmp(role, name) != 0) return;
  // _exit skips static destructors and atexit handlers, and leaves stdio buffers unflushed.
  _exit(main(OwnArguments()));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    int code;
    Wait(60000, &code);
  }
}

bool ChildProcess::Start(const std::string& role, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kRoleVariable, sizeof(kRoleVariable) - 1) != 0) env_storage.push_back(*e);
  }
  env_storage.push_back(std::string(kRoleVariable) + "=" + role);
  std::vector<char*> env;
  // These pointers reach into env_storage, which must not grow from here on: a reallocation would
  // leave them dangling.
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  std::vector<std::string> argv_storage = {"/proc/self/exe"};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()) != 0) {
    return false;
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::Wait(int timeout_ms, int* exit_code) {
  if (pid_ <= 0) return false;
  const long long deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once reaped, the pid may be reused by the system, so Kill must no longer signal it.
      pid_ = -1;
      *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (done < 0 && errno != EINTR) return false;
    // Checked after waitpid, so a timeout of 0 still polls once.
    if (MonotonicMs() > deadline) return false;
    SleepMs(2);
  }
}

void ChildProcess::Kill(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace orvel_test
