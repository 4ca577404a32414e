// Module, executable, application-data and runtime folders on Linux.
#include "platform/paths.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::string RealPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string result(resolved);
  free(resolved);
  return result;
}

std::string HomeFromUserDatabase() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
  return found->pw_dir;
}

// The file mapped at `address` as the kernel names it: absolute and resolved, whatever the
// working folder was when the file was opened.
std::string MappedFileAt(const void* address) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return {};
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::string path;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, maps) > 0) {
    unsigned long start = 0, end = 0;
    int name_at = 0;
    if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &name_at) < 2) continue;
    if (target < start || target >= end || line[name_at] != '/') continue;
    path = line + name_at;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    constexpr char kDeleted[] = " (deleted)";
    if (path.size() > sizeof(kDeleted) - 1 &&
        path.compare(path.size() - (sizeof(kDeleted) - 1), std::string::npos, kDeleted) == 0) {
      path.clear();
    }
    break;
  }
  free(line);
  fclose(maps);
  return path;
}

}  // namespace

std::string ModulePathFromAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return {};
  }
  // Resolved once per loaded file. Leaked on purpose: it may be used while the process exits.
  static std::mutex* const mutex = new std::mutex;
  static auto* const cache = new std::map<const void*, std::string>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = cache->find(info.dli_fbase);
  if (it != cache->end()) return it->second;
  std::string path;
  if (map->l_name == nullptr || map->l_name[0] == '\0') {
    path = ExecutablePath();  // the main program has no name in the link map
  } else if (map->l_name[0] == '/') {
    path = RealPath(map->l_name);
  }
  // A library opened as "./x.so" keeps that relative name, which means something else once the
  // working folder has changed; the kernel's record of the mapping does not.
  if (path.empty()) path = MappedFileAt(info.dli_fbase);
  if (!path.empty()) cache->emplace(info.dli_fbase, path);
  return path;
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string AppDataFolder() {
  const char* data_home = getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return data_home;
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  const std::string user_home = HomeFromUserDatabase();
  if (!user_home.empty()) return user_home + "/.local/share";
  return {};
}

std::string RuntimeFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  const uid_t uid = getuid();
  std::string folder = "/tmp/orvel-" + std::to_string(uid);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // /tmp is shared: a folder another user made (or a link to one) must not hold our pipes.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 0077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace platform
