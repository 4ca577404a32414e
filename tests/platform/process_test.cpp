// The process: command line as it was given, priority classes as nice values, ExitProcess, the
// signals that ask it to end.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/file.h"
#include "platform/result.h"
#include "platform/thread.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

bool WriteText(const std::string& path, const std::string& text) {
  File file;
  return file.Open(path, File::kWriteTruncate) == ERROR_SUCCESS &&
         file.Write(text.data(), text.size()) == ERROR_SUCCESS;
}

std::string ReadText(const std::string& path) {
  File file;
  if (file.Open(path, File::kRead) != ERROR_SUCCESS) return "<missing>";
  std::string text;
  char buffer[512];
  size_t n = 0;
  while (file.Read(buffer, sizeof(buffer), &n) == ERROR_SUCCESS && n > 0) text.append(buffer, n);
  return text;
}

// Writes its command line as one text into the file named by its first argument.
ORVEL_CHILD_ROLE(ReportCommandLine) {
  const auto args_seen = CommandLineArguments();
  if (args_seen.size() != args.size() + 1) return 1;
  return WriteText(args.at(0), CommandLineText()) ? 0 : 2;
}

TEST(ProcessTest, CommandLineIsQuotedAsCommandLineToArgvWSplitsIt) {
  orvel_test::TempFolder folder;
  const std::string out = folder.Path("cmdline");
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start(
      "ReportCommandLine",
      {out, "a b", "x\"y", "tail\\", "c:\\path with space\\", "", "plain", "\\\\server\\\"q\""}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadText(out), "/proc/self/exe " + out +
                               " \"a b\" \"x\\\"y\" tail\\ \"c:\\path with space\\\\\" \"\" plain "
                               "\"\\\\server\\\\\\\"q\\\"\"");
}

TEST(ProcessTest, ArgumentsOfThisProcessStartWithTheProgram) {
  const auto args = CommandLineArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("orvel_platform_tests"), std::string::npos);
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
}

int NiceOf(pid_t tid) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

// Sets every class in turn and checks the nice value of this thread and of one started before;
// without the privilege only lowering works and raising reports the refusal.
ORVEL_CHILD_ROLE(PriorityClasses) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> other_tid{0};
  std::thread other([&] {
    other_tid = gettid();
    while (!stop) usleep(1000);
  });
  while (other_tid == 0) usleep(1000);
  struct Case {
    uint32_t priority_class;
    int nice;
  };
  const bool privileged = SetPriorityClass(REALTIME_PRIORITY_CLASS) == ERROR_SUCCESS;
  const Case all[] = {{REALTIME_PRIORITY_CLASS, -20},    {HIGH_PRIORITY_CLASS, -10},
                      {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {NORMAL_PRIORITY_CLASS, 0},
                      {BELOW_NORMAL_PRIORITY_CLASS, 10}, {IDLE_PRIORITY_CLASS, 19}};
  int failures = 0;
  for (const auto& c : all) {
    if (!privileged && c.nice < NiceOf(0)) continue;
    const uint32_t result = SetPriorityClass(c.priority_class);
    if (result != ERROR_SUCCESS || GetPriorityClass() != c.priority_class || NiceOf(0) != c.nice ||
        NiceOf(other_tid) != c.nice) {
      fprintf(stderr, "class 0x%x: result %u, class 0x%x, nice %d, other thread %d\n",
              c.priority_class, result, GetPriorityClass(), NiceOf(0), NiceOf(other_tid));
      ++failures;
    }
  }
  if (!privileged && SetPriorityClass(NORMAL_PRIORITY_CLASS) != ERROR_PRIVILEGE_NOT_HELD) {
    ++failures;
  }
  if (SetPriorityClass(0x12345) != ERROR_INVALID_PARAMETER) ++failures;
  // Between two classes, the nearest one at or above the nice value.
  setpriority(PRIO_PROCESS, 0, privileged ? 5 : 19);
  if (GetPriorityClass() != (privileged ? BELOW_NORMAL_PRIORITY_CLASS : IDLE_PRIORITY_CLASS)) {
    ++failures;
  }
  stop = true;
  other.join();
  return failures;
}

TEST(ProcessTest, PriorityClassesMapToNiceValuesForEveryThread) {
  orvel_test::ChildProcess child;  // a child, since lowering our own priority cannot be undone
  ASSERT_TRUE(child.Start("PriorityClasses"));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
}

int IoClassOf(int tid) {
  const long value = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, tid);
  return value < 0 ? -1 : static_cast<int>(value >> 13);
}

// Background mode moves every thread's I/O into the idle class and back; each switch once.
ORVEL_CHILD_ROLE(BackgroundMode) {
  std::atomic<int> other_tid{0};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    other_tid = static_cast<int>(gettid());
    while (!stop) usleep(1000);
  });
  while (other_tid == 0) usleep(1000);
  const int nice_before = NiceOf(0);
  int failures = 0;
  auto check = [&](const char* step, uint32_t result, uint32_t expected, int io_class) {
    if (result != expected || IoClassOf(0) != io_class || IoClassOf(other_tid) != io_class ||
        NiceOf(0) != nice_before) {
      fprintf(stderr, "%s: result %u, I/O classes %d %d, nice %d\n", step, result, IoClassOf(0),
              IoClassOf(other_tid), NiceOf(0));
      ++failures;
    }
  };
  check("begin", SetPriorityClass(PROCESS_MODE_BACKGROUND_BEGIN), ERROR_SUCCESS, 3);
  check("begin again", SetPriorityClass(PROCESS_MODE_BACKGROUND_BEGIN),
        ERROR_PROCESS_MODE_ALREADY_BACKGROUND, 3);
  check("end", SetPriorityClass(PROCESS_MODE_BACKGROUND_END), ERROR_SUCCESS, 0);
  check("end again", SetPriorityClass(PROCESS_MODE_BACKGROUND_END),
        ERROR_PROCESS_MODE_NOT_BACKGROUND, 0);
  stop = true;
  other.join();
  return failures;
}

TEST(ProcessTest, BackgroundModeSetsTheIdleIoClassOfEveryThreadAndBack) {
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("BackgroundMode"));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
}

std::string g_exit_marker;

// Starts a thread that keeps running, then ExitProcess(7): the hook runs, atexit handlers and
// static destructors do not.
ORVEL_CHILD_ROLE(ExitWithHook) {
  g_exit_marker = args.at(0);
  atexit([] { WriteText(g_exit_marker + ".atexit", "ran"); });
  SetExitHook([] { WriteText(g_exit_marker, "flushed"); });
  Thread busy;
  busy.Start(
      [](void*) -> uint32_t {
        for (;;) usleep(1000);
      },
      nullptr, "busy");
  ExitProcess(7);
}

TEST(ProcessTest, ExitProcessRunsTheHookAndSkipsExitHandlers) {
  orvel_test::TempFolder folder;
  const std::string marker = folder.Path("hook");
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("ExitWithHook", {marker}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ReadText(marker), "flushed");
  EXPECT_FALSE(PathExists(marker + ".atexit"));
}

// Takes the termination signals (args[2] "ignored": SIGHUP ignored first, as nohup leaves it),
// says so by creating the file args[1], then waits. A signal taken writes to args[0] its number
// and the name of the thread it ran on, then ends the process with 128 + the number.
ORVEL_CHILD_ROLE(EndOnSignals) {
  g_exit_marker = args.at(0);
  if (args.at(2) == "ignored") signal(SIGHUP, SIG_IGN);
  const bool taken = HandleTerminationSignals([](int signal_number) {
    char thread[16] = {};
    prctl(PR_GET_NAME, thread);
    WriteText(g_exit_marker, std::to_string(signal_number) + " on " + thread);
    ExitProcess(128 + static_cast<uint32_t>(signal_number));
  });
  if (!taken || !WriteText(args.at(1), "ready")) return 1;
  for (;;) pause();
}

TEST(ProcessTest, TerminationSignalsRunTheHandlerOnAThreadOfItsOwn) {
  const struct {
    int sent;
    const char* mode;
    int taken;  // the signal the handler gets
  } cases[] = {
      {SIGTERM, "caught", SIGTERM},
      {SIGINT, "caught", SIGINT},
      {SIGHUP, "caught", SIGHUP},
      {SIGHUP, "ignored", SIGTERM},  // stays ignored: the SIGTERM sent next ends the process
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + " " + c.mode);
    orvel_test::TempFolder folder;
    const std::string marker = folder.Path("signal");
    const std::string ready = folder.Path("ready");
    orvel_test::ChildProcess child;
    ASSERT_TRUE(child.Start("EndOnSignals", {marker, ready, c.mode}));
    ASSERT_TRUE(orvel_test::WaitFor([&] { return PathExists(ready); }));
    ASSERT_EQ(kill(child.pid(), c.sent), 0);
    if (c.taken != c.sent) {
      ASSERT_EQ(kill(child.pid(), c.taken), 0);
    }
    int code = -1;
    ASSERT_TRUE(child.Wait(60000, &code));
    EXPECT_EQ(code, 128 + c.taken);
    EXPECT_EQ(ReadText(marker), std::to_string(c.taken) + " on signals");
  }
}

}  // namespace
}  // namespace platform
