// Folders of this process and creation of nested folders.
#include "core/paths.h"

#include "core/text_utils.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/result.h"

namespace {

std::u16string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return MultiByteToWide(CP_UTF8, slash == std::string::npos ? path : path.substr(0, slash));
}

// Logs and recordings may carry URLs and request headers: only the user may read them.
constexpr uint32_t kFolderPermissions = 0700;

bool MakeFolder(const std::string& path) {
  uint32_t result = platform::CreateDirectory(path, kFolderPermissions);
  // Another process creating the same folder at the same moment is no failure.
  return result == platform::ERROR_SUCCESS || result == platform::ERROR_ALREADY_EXISTS;
}

}  // namespace

std::u16string GetExeDir() { return FolderOf(platform::ExecutablePath()); }

std::u16string GetModuleDir() {
  return FolderOf(platform::ModulePathFromAddress(reinterpret_cast<const void*>(&GetModuleDir)));
}

std::u16string GetAppDataPath() {
  std::string folder = platform::AppDataFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return MultiByteToWide(CP_UTF8, folder);
}

bool CreateDirectories(const std::u16string& path) {
  std::string target = WideToMultiByte(CP_UTF8, path);  // ends at the first NUL
  if (target.empty()) return false;
  if (platform::IsDirectory(target)) return true;
  size_t separator = target.find('/');
  if (separator == std::string::npos) return MakeFolder(target);
  // The text before the first separator ("" for an absolute path) is taken as existing.
  for (separator = target.find('/', separator + 1); separator != std::string::npos;
       separator = target.find('/', separator + 1)) {
    std::string folder = target.substr(0, separator);
    if (!platform::IsDirectory(folder) && !MakeFolder(folder)) return false;
  }
  return platform::IsDirectory(target) || MakeFolder(target);
}
