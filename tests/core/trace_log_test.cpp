// Trace log tests. The log opens once per process, so each case runs in child processes: this
// test binary re-executed with ORVEL_TRACE_CHILD naming what the child does.
#include "core/trace_log.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "core/text_utils.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/thread.h"
#include "platform/time.h"

extern char** environ;

namespace {

// The log's size at each fdatasync of a file, in the order they came.
struct Sync {
  dev_t device;
  ino_t inode;
  off_t size;
};
std::mutex g_syncs_lock;
std::vector<Sync> g_syncs;

}  // namespace

// Every fdatasync of this binary lands here before the C library's, so a child can tell which of
// its lines asked for the disk, and that each was written before the call.
extern "C" int fdatasync(int fd) noexcept {
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    std::lock_guard<std::mutex> lock(g_syncs_lock);
    g_syncs.push_back({st.st_dev, st.st_ino, st.st_size});
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxMessageBytes = 2097151;
constexpr size_t kMaxMessageUnits = 1048575;

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

bool WaitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Touch(const std::string& path) { WriteFile(path, ""); }

constexpr int kNoNamespace = 77;

// Puts this process in a mount namespace of its own with an empty /dev/shm of 64 KiB: nothing of
// another process is in it, and it goes away with the process.
bool OwnDevShm() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64k,mode=1777") == 0;
}

std::vector<std::string> DevShmNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// "<syncs of the log so far> <whole|behind|none>": whether the last one came after all the log
// had been written.
std::string SyncState(const std::string& log_path) {
  struct stat log {};
  if (stat(log_path.c_str(), &log) != 0) return "no log";
  std::lock_guard<std::mutex> lock(g_syncs_lock);
  int count = 0;
  off_t last = -1;
  for (const Sync& sync : g_syncs) {
    if (sync.device != log.st_dev || sync.inode != log.st_ino) continue;
    ++count;
    last = sync.size;
  }
  return std::to_string(count) + (last < 0 ? " none" : last == log.st_size ? " whole" : " behind");
}

// One line of every shape the system writes, from several threads: its payload can be checked.
void WriteCheckableLines(int thread, int lines) {
  const int pid = getpid();
  const unsigned tid = platform::CurrentThreadId();
  for (int s = 0; s < lines; ++s) {
    int length = s % 97 == 0 ? 6000 : 20 + s % 180;  // some lines longer than a pipe buffer
    std::string payload(static_cast<size_t>(length), static_cast<char>('a' + (s + thread) % 26));
    if (s % 10 == 0) {
      TraceWriteW(TRACE_LEVEL_INFO, false, u"w p=%d t=%d s=%d tid=%u n=%d %hs", pid, thread, s, tid,
                  length, payload.c_str());
    } else {
      TraceWrite(TRACE_LEVEL_INFO, s % 3 == 0, "n p=%d t=%d s=%d tid=%u n=%d %s", pid, thread, s,
                 tid, length, payload.c_str());
    }
  }
}

int RunChildScenario(const std::string& scenario) {
  const std::u16string path = Utf16(Env("ORVEL_TRACE_PATH"));
  const std::string arg = Env("ORVEL_TRACE_ARG");
  if (scenario == "writer") {
    TraceOpen(path, 0, std::to_string(getpid()));
    int threads = std::stoi(arg.substr(0, arg.find(',')));
    int lines = std::stoi(arg.substr(arg.find(',') + 1));
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) writers.emplace_back(WriteCheckableLines, t, lines);
    for (std::thread& writer : writers) writer.join();
    return 0;
  }
  if (scenario == "levels") {
    TraceOpen(path, 0, "L");
    g_traceLevel = std::stoi(arg);
    if (g_traceLevel > TRACE_LEVEL_VERBOSE) {
      // Formatting this argument would crash: below the threshold it must not be touched.
      TraceWrite(TRACE_LEVEL_VERBOSE, false, "%s", reinterpret_cast<const char*>(uintptr_t{8}));
      TraceWriteW(TRACE_LEVEL_VERBOSE, false, u"%s",
                  reinterpret_cast<const char16_t*>(uintptr_t{8}));
    }
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "level %d", 2);
    TraceWrite(TRACE_LEVEL_INFO, false, "level %d", 3);
    TraceWriteW(TRACE_LEVEL_ERROR, true, u"level %d", 4);
    TraceWrite(TRACE_LEVEL_ERROR, false, "verbose %d", TraceVerbose() ? 1 : 0);
    return 0;
  }
  if (scenario == "reopen") {
    // Writes before any open, and after an open that failed, are no-ops.
    TraceWrite(TRACE_LEVEL_ERROR, true, "before %d", 1);
    TraceWriteW(TRACE_LEVEL_ERROR, true, u"before %d", 2);
    TraceOpen(path + u".missing-folder/x.log", 0, "bad");
    TraceWrite(TRACE_LEVEL_ERROR, false, "after a failed open");
    TraceOpen(path, 0, "T");
    TraceWrite(TRACE_LEVEL_INFO, false, "first");
    TraceOpen(path + u".other", 0, "U");  // already open: changes nothing
    TraceWriteW(TRACE_LEVEL_INFO, false, u"second");
    return 0;
  }
  if (scenario == "concurrent-open") {
    // In-process hosts may start two application objects at once: one open wins whole.
    std::vector<std::thread> openers;
    for (int t = 0; t < 8; ++t) {
      openers.emplace_back([&path, t] {
        TraceOpen(path, 0, "tag" + std::to_string(t));
        for (int i = 0; i < 50; ++i) TraceWrite(TRACE_LEVEL_INFO, false, "opener %d", t);
      });
    }
    for (std::thread& opener : openers) opener.join();
    return 0;
  }
  if (scenario == "long") {
    TraceOpen(path, 0, "X");
    std::string narrow(kMaxMessageBytes + 10, 'n');
    TraceWrite(TRACE_LEVEL_INFO, false, "%s", narrow.c_str());
    std::u16string wide(kMaxMessageUnits + 10, u'\u20AC');  // three bytes each once converted
    TraceWriteW(TRACE_LEVEL_INFO, false, u"%s", wide.c_str());
    TraceWrite(TRACE_LEVEL_INFO, false, "%s", std::string(kMaxMessageBytes, 'm').c_str());
    return 0;
  }
  if (scenario == "encoding") {
    TraceOpen(path, 0, "\xC3\xA9");  // the tag is UTF-8 and is converted for the wide writer
    TraceWrite(TRACE_LEVEL_INFO, false, "narrow %s", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xFF");
    TraceWriteW(TRACE_LEVEL_INFO, false, u"wide %s|%d", u"\u00E9\u20AC\U0001F3AC\xD800x", 5);
    return 0;
  }
  if (scenario == "flush") {
    // One line per step; after each, how the log stands against the syncs it has had.
    TraceOpen(path, 0, "F");
    struct Step {
      int32_t level;
      bool flush;
      bool wide;
    };
    const Step steps[] = {
        {TRACE_LEVEL_INFO, false, false}, {TRACE_LEVEL_INFO, true, false},
        {TRACE_LEVEL_ERROR, true, true},  {TRACE_LEVEL_VERBOSE, true, false},  // below: no line
        {TRACE_LEVEL_INFO, false, true},  {TRACE_LEVEL_ERROR, true, false},
    };
    std::ofstream out(arg, std::ios::trunc);
    int step = 0;
    for (const Step& s : steps) {
      if (s.wide) {
        TraceWriteW(s.level, s.flush, u"step %d", step);
      } else {
        TraceWrite(s.level, s.flush, "step %d", step);
      }
      out << SyncState(Env("ORVEL_TRACE_PATH")) << "\n";
      ++step;
    }
    return out.good() ? 0 : 3;
  }
  if (scenario == "own-dev-shm") {
    // Writes from two threads with /dev/shm empty, or full ("full"), and lists what is left there.
    if (!OwnDevShm()) return kNoNamespace;
    if (arg == "full") {
      std::ofstream filler("/dev/shm/filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        filler.flush();
      }
    }
    TraceOpen(path, 0, "S");
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < 20; ++i) TraceWrite(TRACE_LEVEL_INFO, i % 5 == 0, "shm %d %d", t, i);
      });
    }
    for (std::thread& writer : writers) writer.join();
    std::vector<std::string> left = DevShmNames();
    if (arg == "full") std::erase(left, "filler");
    for (const std::string& name : left) fprintf(stderr, "left in /dev/shm: %s\n", name.c_str());
    return left.empty() ? 0 : 5;
  }
  if (scenario == "pausing-writer") {
    // Writes one line, then one while the parent holds the log's mutex, then one more.
    TraceOpen(path, 0, "P");
    const std::string sync = Env("ORVEL_TRACE_SYNC");
    TraceWrite(TRACE_LEVEL_INFO, false, "one");
    Touch(sync + "/ready");
    if (!WaitForFile(sync + "/go")) return 3;
    TraceWrite(TRACE_LEVEL_INFO, false, "two");  // dropped after the 1000 ms wait
    Touch(sync + "/done");
    if (!WaitForFile(sync + "/go2")) return 3;
    TraceWrite(TRACE_LEVEL_INFO, false, "three");
    return 0;
  }
  if (scenario == "die-holding-lock") {
    platform::File file;
    if (file.Open(Env("ORVEL_TRACE_PATH"), platform::File::kWriteAppend) !=
        platform::ERROR_SUCCESS) {
      return 3;
    }
    if (file.Lock(10000) != platform::WAIT_OBJECT_0) return 4;
    _exit(0);  // ends without giving it back
  }
  if (scenario == "open-twice") {
    TraceOpen(path, 0, "A");
    TraceWrite(TRACE_LEVEL_INFO, false, "first");
    TraceOpen(path, 0, "A");
    TraceWrite(TRACE_LEVEL_INFO, false, "second");
    return 0;
  }
  return 2;
}

// Runs before main when this binary is started as a child.
const bool g_child_dispatched = [] {
  const char* scenario = getenv("ORVEL_TRACE_CHILD");
  if (scenario != nullptr) {
    int code = RunChildScenario(scenario);
    fflush(nullptr);
    _exit(code);
  }
  return false;
}();

pid_t SpawnChild(const std::string& scenario, const std::string& log_path,
                 const std::string& arg = "", const std::string& sync = "") {
  std::vector<std::string> variables = {"ORVEL_TRACE_CHILD=" + scenario,
                                        "ORVEL_TRACE_PATH=" + log_path, "ORVEL_TRACE_ARG=" + arg,
                                        "ORVEL_TRACE_SYNC=" + sync};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "ORVEL_TRACE_", 12) != 0) envp.push_back(*e);
  }
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// The child's exit code, or -1 when it did not end normally within a generous deadline.
int WaitChild(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int RunChild(const std::string& scenario, const std::string& log_path,
             const std::string& arg = "") {
  return WaitChild(SpawnChild(scenario, log_path, arg));
}

struct TraceLine {
  std::string stamp;  // "YYYY-MM-DD HH:MM:SS.mmm"
  std::string tag;
  std::string tid;
  std::string message;
};

bool IsDigits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Splits a log into lines, each "[stamp] [tag] [tid] message" ended by CR LF; fails the test on
// anything else (a torn or merged line, a stray CR or LF, a missing end).
std::vector<TraceLine> ParseLog(const std::string& content) {
  std::vector<TraceLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line at byte " << start;
      break;
    }
    std::string line = content.substr(start, end - start);
    start = end + 2;
    const std::string shape = "[0000-00-00 00:00:00.000] [";
    bool stamp_ok = line.size() > shape.size();
    for (size_t i = 0; stamp_ok && i < shape.size(); ++i) {
      stamp_ok = shape[i] == '0' ? IsDigits(line, i, 1) : line[i] == shape[i];
    }
    size_t tag_end = stamp_ok ? line.find("] [", shape.size()) : std::string::npos;
    size_t tid_end =
        tag_end != std::string::npos ? line.find("] ", tag_end + 3) : std::string::npos;
    if (tid_end == std::string::npos || !IsDigits(line, tag_end + 3, tid_end - tag_end - 3) ||
        line.find_first_of("\r\n") != std::string::npos) {
      ADD_FAILURE() << "malformed line: " << line.substr(0, 120);
      continue;
    }
    lines.push_back({line.substr(1, 23), line.substr(shape.size(), tag_end - shape.size()),
                     line.substr(tag_end + 3, tid_end - tag_end - 3), line.substr(tid_end + 2)});
  }
  return lines;
}

std::vector<std::string> Messages(const std::string& log_path) {
  std::vector<std::string> messages;
  for (const TraceLine& line : ParseLog(ReadFile(log_path))) messages.push_back(line.message);
  return messages;
}

std::string NowStamp() {
  platform::LocalTime t = platform::GetLocalTime();
  char text[32];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.millisecond);
  return text;
}

class TraceLogTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return temp_.Path("OrvelVideoPlayer64.so.log"); }
  TempFolder temp_;
};

// Several processes with several threads each append to one file: every line arrives whole,
// once, in each thread's order, with the writer's process and thread ids and the call's time.
TEST_F(TraceLogTest, ProcessesInterleaveWholeLinesOnly) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 3;
  constexpr int kLines = 1500;
  const std::string before = NowStamp();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(
        SpawnChild("writer", LogPath(), std::to_string(kThreads) + "," + std::to_string(kLines)));
  }
  for (pid_t child : children) ASSERT_EQ(WaitChild(child), 0);
  const std::string after = NowStamp();

  std::vector<TraceLine> lines = ParseLog(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kThreads * kLines));
  std::map<std::pair<int, int>, int> next;  // (pid, thread) -> expected sequence
  std::map<int, std::set<std::string>> tids;
  for (const TraceLine& line : lines) {
    char kind = 0;
    int pid = 0, thread = 0, seq = 0, length = 0, consumed = 0;
    unsigned tid = 0;
    ASSERT_EQ(sscanf(line.message.c_str(), "%c p=%d t=%d s=%d tid=%u n=%d %n", &kind, &pid, &thread,
                     &seq, &tid, &length, &consumed),
              6)
        << line.message.substr(0, 80);
    EXPECT_EQ(kind, seq % 10 == 0 ? 'w' : 'n');
    EXPECT_EQ(line.tag, std::to_string(pid));
    EXPECT_EQ(line.tid, std::to_string(tid));
    EXPECT_EQ(
        line.message.substr(static_cast<size_t>(consumed)),
        std::string(static_cast<size_t>(length), static_cast<char>('a' + (seq + thread) % 26)));
    EXPECT_GE(line.stamp, before);
    EXPECT_LE(line.stamp, after);
    int& expected = next[{pid, thread}];
    ASSERT_EQ(seq, expected) << "pid " << pid << " thread " << thread;
    ++expected;
    tids[pid].insert(line.tid);
  }
  EXPECT_EQ(next.size(), static_cast<size_t>(kProcesses * kThreads));
  for (const auto& [pid, ids] : tids) EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads));
}

TEST_F(TraceLogTest, CreatesTheLogForTheUserOnly) {
  ASSERT_EQ(RunChild("writer", LogPath(), "1,1"), 0);
  struct stat st {};
  ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

TEST_F(TraceLogTest, ThresholdDropsLinesBelowIt) {
  struct Case {
    int threshold;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {3, {"level 3", "level 4", "verbose 0"}},
      {2, {"level 2", "level 3", "level 4", "verbose 1"}},
      {5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    std::string path = LogPath() + std::to_string(c.threshold);
    ASSERT_EQ(RunChild("levels", path, std::to_string(c.threshold)), 0);
    EXPECT_EQ(Messages(path), c.messages);
  }
}

TEST_F(TraceLogTest, WritesNothingUntilOpenedAndOpensOnce) {
  ASSERT_EQ(RunChild("reopen", LogPath()), 0);
  std::vector<TraceLine> lines = ParseLog(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "first");
  EXPECT_EQ(lines[1].message, "second");
  for (const TraceLine& line : lines) EXPECT_EQ(line.tag, "T");  // neither "bad" nor repeated
  EXPECT_FALSE(fs::exists(LogPath() + ".other"));
}

TEST_F(TraceLogTest, ConcurrentOpensOpenOnce) {
  ASSERT_EQ(RunChild("concurrent-open", LogPath()), 0);
  std::vector<TraceLine> lines = ParseLog(ReadFile(LogPath()));
  ASSERT_FALSE(lines.empty());
  std::set<std::string> tags;
  for (const TraceLine& line : lines) tags.insert(line.tag);
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_EQ(lines.size(), 8u * 50u);  // every thread writes once its own open call has returned
}

TEST_F(TraceLogTest, EmptiesOnlyALogLargerThan4MiBWhenOpened) {
  for (size_t size : {size_t{4194305}, size_t{4194304}}) {
    SCOPED_TRACE(size);
    WriteFile(LogPath(), std::string(size, 'o'));
    ASSERT_EQ(RunChild("writer", LogPath(), "1,1"), 0);
    std::string content = ReadFile(LogPath());
    size_t kept = size > 4194304 ? 0 : size;
    ASSERT_GT(content.size(), kept);
    EXPECT_EQ(content.substr(0, kept), std::string(kept, 'o'));
    EXPECT_EQ(ParseLog(content.substr(kept)).size(), 1u);
  }
}

TEST_F(TraceLogTest, CutsLongMessagesAtTheBufferCapacity) {
  ASSERT_EQ(RunChild("long", LogPath()), 0);
  std::vector<TraceLine> lines = ParseLog(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, std::string(kMaxMessageBytes, 'n'));
  std::string euros;
  for (size_t i = 0; i < kMaxMessageUnits; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(lines[1].message, euros);
  EXPECT_EQ(lines[2].message, std::string(kMaxMessageBytes, 'm'));  // exactly at the limit
}

// Narrow lines go out byte for byte; wide lines are converted whole to UTF-8, a lone surrogate
// becoming the replacement character.
TEST_F(TraceLogTest, EncodesNarrowAndWideLines) {
  ASSERT_EQ(RunChild("encoding", LogPath()), 0);
  std::vector<TraceLine> lines = ParseLog(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tag, "\xC3\xA9");
  EXPECT_EQ(lines[0].message, "narrow \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xFF");
  EXPECT_EQ(lines[1].tag, "\xC3\xA9");
  EXPECT_EQ(lines[1].message, "wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xEF\xBF\xBDx|5");
}

// A line written with flush reaches the disk before the call returns (fdatasync after the
// write); a line without it, or one below the threshold, asks nothing of the disk.
TEST_F(TraceLogTest, FlushSyncsTheLineToTheDisk) {
  const std::string result = temp_.Path("syncs.txt");
  ASSERT_EQ(RunChild("flush", LogPath(), result), 0);
  std::vector<std::string> states;
  std::ifstream in(result);
  for (std::string line; std::getline(in, line);) states.push_back(line);
  EXPECT_EQ(states, (std::vector<std::string>{"0 none", "1 whole", "2 whole", "2 whole", "2 behind",
                                              "3 whole"}));
  EXPECT_EQ(Messages(LogPath()).size(), 5u);
}

// The log's lock lives and ends with the processes that use it: nothing is made in /dev/shm, so
// nothing is left there, and a full /dev/shm changes nothing.
TEST_F(TraceLogTest, NeedsNothingInDevShm) {
  for (const char* shm : {"empty", "full"}) {
    SCOPED_TRACE(shm);
    const std::string path = LogPath() + "-" + shm;
    const int code = RunChild("own-dev-shm", path, shm);
    if (code == kNoNamespace) GTEST_SKIP() << "needs a mount namespace (root)";
    EXPECT_EQ(code, 0) << "-1: ended by a signal; 5: left something in /dev/shm";
    EXPECT_EQ(Messages(path).size(), 40u);
  }
}

// Another process holds the log's lock (as a writer does for each line).
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    EXPECT_EQ(file_.Open(path, platform::File::kWriteAppend), platform::ERROR_SUCCESS);
    EXPECT_EQ(file_.Lock(10000), platform::WAIT_OBJECT_0);
  }
  void Release() { file_.Unlock(); }

 private:
  platform::File file_;
};

// An opener that does not get the lock within 1000 ms stays closed: it writes nothing and does
// not empty a log over 4 MiB, which only a holder of the lock may cut. The next one opens.
TEST_F(TraceLogTest, LockHeldElsewhereKeepsTheLogClosed) {
  const std::string big(4194305, 'o');
  WriteFile(LogPath(), big);
  LockHolder holder(LogPath());
  ASSERT_EQ(RunChild("writer", LogPath(), "1,3"), 0);
  EXPECT_TRUE(ReadFile(LogPath()) == big);  // not EXPECT_EQ: it would print 4 MiB
  holder.Release();
  ASSERT_EQ(RunChild("writer", LogPath(), "1,3"), 0);
  EXPECT_EQ(ParseLog(ReadFile(LogPath())).size(), 3u);
}

TEST_F(TraceLogTest, LineIsDroppedWhileTheLockIsHeldElsewhere) {
  TempFolder sync;
  pid_t child = SpawnChild("pausing-writer", LogPath(), "", sync.path());
  ASSERT_TRUE(WaitForFile(sync.Path("ready")));
  LockHolder holder(LogPath());
  Touch(sync.Path("go"));
  ASSERT_TRUE(WaitForFile(sync.Path("done")));
  holder.Release();
  Touch(sync.Path("go2"));
  ASSERT_EQ(WaitChild(child), 0);
  EXPECT_EQ(Messages(LogPath()), (std::vector<std::string>{"one", "three"}));
}

// A process that died holding the lock gave it back as it ended: the next opener opens at once,
// and leaves the lock free behind it.
TEST_F(TraceLogTest, LockEndsWithAHolderThatDied) {
  ASSERT_EQ(RunChild("die-holding-lock", LogPath()), 0);
  ASSERT_EQ(RunChild("open-twice", LogPath()), 0);
  EXPECT_EQ(Messages(LogPath()), (std::vector<std::string>{"first", "second"}));
  platform::File file;
  ASSERT_EQ(file.Open(LogPath(), platform::File::kWriteAppend), platform::ERROR_SUCCESS);
  EXPECT_EQ(file.Lock(0), platform::WAIT_OBJECT_0);
}

TEST(TraceLogUnopenedTest, WritesAreNoOps) {
  // This process never opens the log.
  TraceWrite(TRACE_LEVEL_ERROR, true, "nothing %d", 1);
  TraceWriteW(TRACE_LEVEL_ERROR, true, u"nothing %s", u"at all");
  EXPECT_FALSE(TraceVerbose());
}

}  // namespace
