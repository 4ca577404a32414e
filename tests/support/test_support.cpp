// Out-of-line parts of the test helpers.
#include "support/test_support.h"

#include <dirent.h>

#include <mutex>
#include <thread>

namespace orvel_test {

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

}  // namespace orvel_test
