// Out-of-line parts of the test helpers.
#include "support/test_support.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace orvel_test {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, n);
    pclose(pipe);
  }
  return output;
}

int ThreadCount() {
  static std::once_flag first_thread;
  std::call_once(first_thread, [] { std::thread([] {}).join(); });
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

bool MountSmallShm(const std::string& size) {
  // Private first, so the tmpfs is mounted in this namespace only and the system's /dev/shm
  // stays as it is.
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/dev/shm", "tmpfs", 0, ("size=" + size + ",mode=1777").c_str()) == 0;
}

}  // namespace orvel_test
