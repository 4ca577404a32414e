// The registry of recordings: naming, the registry file, completion marks and deletion.
#include "engine/record/stream_record_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/paths.h"
#include "core/text_utils.h"
#include "platform/file.h"
#include "platform/result.h"

namespace {

// Extensions a URL's own name keeps; any other gives the default extension.
bool IsKeptExtension(const std::string& extension) {
  return extension == "mp4" || extension == "flv" || extension == "MOV";
}

bool IsDecimal(const std::string& text) {
  size_t digits = text.size();
  size_t at = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) at = 1;
  if (at == digits) return false;
  for (; at < digits; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

// Parses "url name dir completed" (one blank between fields; the name has no "/", the folder
// begins with one and may hold blanks).
bool ParseLine(const std::string& line, StreamRecordInfo* info) {
  const size_t url_end = line.find(' ');
  const size_t completed_start = line.rfind(' ');
  if (url_end == 0 || url_end == std::string::npos || completed_start <= url_end) return false;
  const std::string completed = line.substr(completed_start + 1);
  if (!IsDecimal(completed)) return false;
  const std::string middle = line.substr(url_end + 1, completed_start - url_end - 1);
  const size_t folder_start = middle.find(" /");
  if (folder_start == 0 || folder_start == std::string::npos) return false;
  errno = 0;
  const long value = std::strtol(completed.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  info->playurl = line.substr(0, url_end);
  info->streamRecordFileName = middle.substr(0, folder_start);
  info->streamRecordFileDir = middle.substr(folder_start + 1);
  info->completed = static_cast<int32_t>(value);
  return true;
}

// The registry file's text, up to the most a load reads. Only a regular file is read: a FIFO in
// its place would hold the player for good, a link to a device would never end, and a link to
// another file is not the registry's own.
bool ReadRegistryFile(const std::string& path, std::string* text) {
  platform::File file;
  if (path.empty() || file.Open(path, platform::File::kReadRegular) != platform::ERROR_SUCCESS) {
    return false;
  }
  std::string chunk(64 * 1024, '\0');
  while (text->size() < StreamRecordConfig::kMaxFileBytes) {
    size_t read = 0;
    const size_t wanted = std::min(chunk.size(), StreamRecordConfig::kMaxFileBytes - text->size());
    if (file.Read(chunk.data(), wanted, &read) != platform::ERROR_SUCCESS || read == 0) break;
    text->append(chunk.data(), read);
  }
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StreamRecordInfo& info) {
  return out << info.playurl << ' ' << info.streamRecordFileName << ' ' << info.streamRecordFileDir
             << ' ' << info.completed << "\r\n";
}

std::istream& operator>>(std::istream& in, StreamRecordInfo& info) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r\v\f") == std::string::npos) continue;
    StreamRecordInfo read;
    if (line.size() <= StreamRecordConfig::kMaxLineBytes && ParseLine(line, &read)) {
      info = std::move(read);
    } else {
      in.setstate(std::ios::failbit);
    }
    return in;
  }
  return in;
}

StreamRecordConfig::StreamRecordConfig(std::string folder) : folder_(std::move(folder)) {}

std::string StreamRecordConfig::Folder() const {
  if (!folder_.empty()) return folder_;
  const std::u16string app_data = GetAppDataPath();
  if (app_data.empty()) return "";
  return WideToMultiByte(CP_UTF8, app_data + u"/Orvel/logs/playersdk/");
}

std::string StreamRecordConfig::FilePath() const {
  const std::string folder = Folder();
  return folder.empty() ? "" : folder + kFileName;
}

void StreamRecordConfig::SetMaxCount(int n) {
  std::lock_guard<std::mutex> lock(lock_);
  max_counts_ = n;
}

void StreamRecordConfig::Load() {
  std::lock_guard<std::mutex> lock(lock_);
  records_.clear();
  const std::string path = FilePath();
  std::string text;
  if (!ReadRegistryFile(path, &text)) {
    std::fprintf(stderr, "Unable to open \"%s\" for creating!\n\n", path.c_str());
    return;
  }
  std::istringstream file(text);
  std::vector<StreamRecordInfo> read;
  for (StreamRecordInfo info; file >> info;) read.push_back(info);
  for (StreamRecordInfo& info : read) {
    if (info.completed == 1 || in_progress_.count(info.playurl) != 0) {
      records_.push_back(std::move(info));
    } else {
      DeleteFileOf(info);
    }
  }
  TrimLocked();
}

void StreamRecordConfig::Save() {
  std::lock_guard<std::mutex> lock(lock_);
  SaveLocked();
}

void StreamRecordConfig::SaveLocked() {
  std::ostringstream text;
  for (const StreamRecordInfo& info : records_) text << info;
  const std::string all = text.str();
  // A new file renamed over the old: a load never reads half a list, and a link in its place is
  // replaced rather than written through. The lines hold the URLs, which may carry tokens: the
  // file is the user's alone.
  platform::ReplaceFileContent(FilePath(), all.data(), all.size(), 0600);
}

std::string StreamRecordConfig::FindRecordedFile(const std::string& url) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const StreamRecordInfo& info : records_) {
    if (info.playurl != url) continue;
    if (!IsOwnRecording(info.streamRecordFileDir, info.streamRecordFileName)) return "";
    // Opening a FIFO would wait for good, a link would play what it points at. A file that is
    // gone fails its open, and the stream itself is read.
    const std::string path = info.streamRecordFileDir + info.streamRecordFileName;
    return platform::PathExists(path) && !platform::IsRegularFile(path) ? "" : path;
  }
  return "";
}

bool StreamRecordConfig::AddRecord(const std::string& url, const std::string& folder,
                                   std::string* file_name, const std::string& default_extension) {
  std::lock_guard<std::mutex> lock(lock_);
  file_name->clear();
  if (!IsRecordableUrl(url) || folder.find_first_of("\r\n") != std::string::npos) return false;
  in_progress_.insert(url);
  for (const StreamRecordInfo& info : records_) {
    if (info.playurl == url) {
      *file_name = info.streamRecordFileName;
      return false;
    }
  }
  const std::vector<std::string> by_backslash = SplitString(url, '\\');
  const std::vector<std::string> by_slash =
      SplitString(by_backslash.empty() ? "" : by_backslash.back(), '/');
  const std::string base = by_slash.empty() ? "" : by_slash.back();
  const std::string stamp = MakeTimeStamp();
  const size_t dot = base.find('.');
  std::string name;
  if (dot == std::string::npos) {
    name = base + "_" + stamp + "." + default_extension;
  } else {
    const std::string extension = base.substr(dot + 1);
    name = base.substr(0, dot) + "_" + stamp + "." +
           (IsKeptExtension(extension) ? extension : default_extension);
  }
  *file_name = name;
  records_.push_back({url, name, folder, 0});
  TrimLocked();
  SaveLocked();
  return true;
}

bool StreamRecordConfig::DeleteRecord(const std::string& url) {
  std::lock_guard<std::mutex> lock(lock_);
  return DeleteRecordLocked(url);
}

bool StreamRecordConfig::DeleteRecordLocked(const std::string& url) {
  // The recording of this URL is over, whether or not its file goes.
  in_progress_.erase(url);
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->playurl != url) continue;
    if (!DeleteFileOf(*it)) return false;
    records_.erase(it);
    SaveLocked();
    return true;
  }
  return false;
}

void StreamRecordConfig::MarkCompleted(const std::string& url) {
  std::lock_guard<std::mutex> lock(lock_);
  in_progress_.erase(url);
  for (StreamRecordInfo& info : records_) {
    if (info.playurl == url) {
      info.completed = 1;
      break;
    }
  }
  SaveLocked();
}

void StreamRecordConfig::TrimToMaxCount() {
  std::lock_guard<std::mutex> lock(lock_);
  TrimLocked();
}

void StreamRecordConfig::TrimLocked() {
  // A negative limit trims nothing. Recordings still being made are not trimmed; any other
  // record goes, also when its file cannot be deleted, so that trimming always ends.
  const size_t limit = static_cast<size_t>(static_cast<uint32_t>(max_counts_));
  bool dropped = false;
  for (auto it = records_.begin(); records_.size() > limit && it != records_.end();) {
    if (in_progress_.count(it->playurl) != 0) {
      ++it;
      continue;
    }
    DeleteFileOf(*it);
    it = records_.erase(it);
    dropped = true;
  }
  if (dropped) SaveLocked();
}

std::vector<StreamRecordInfo> StreamRecordConfig::Records() {
  std::lock_guard<std::mutex> lock(lock_);
  return records_;
}

bool StreamRecordConfig::IsRecordableUrl(const std::string& url) {
  return url.find_first_of("\r\n ") == std::string::npos;
}

std::string StreamRecordConfig::MakeTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
  return text;
}

std::vector<std::string> StreamRecordConfig::SplitString(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

bool StreamRecordConfig::IsOwnRecording(const std::string& folder, const std::string& name) const {
  const std::string own = Folder();
  if (own.empty() || folder != own) return false;
  // base "_" 14 digits "." extension, the base without "." or "/" (it is the text before the
  // first "." of the URL's last path segment), the extension letters and digits.
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot < 15 || dot + 1 == name.size()) return false;
  if (name.find('/') != std::string::npos || name[dot - 15] != '_') return false;
  for (size_t i = dot - 14; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  for (size_t i = dot + 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter_or_digit =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter_or_digit) return false;
  }
  return true;
}

bool StreamRecordConfig::DeleteFileOf(const StreamRecordInfo& info) const {
  // Records come from a file anyone with the user's rights may edit: only a regular file of the
  // registry's own naming in its own folder is ever deleted.
  if (!IsOwnRecording(info.streamRecordFileDir, info.streamRecordFileName)) return false;
  const std::string path = info.streamRecordFileDir + info.streamRecordFileName;
  if (!platform::IsRegularFile(path)) return false;
  return platform::DeleteFile(path) == platform::ERROR_SUCCESS;
}

StreamRecordConfig* GetStreamRecordConfig() {
  static StreamRecordConfig* const config = new StreamRecordConfig();
  return config;
}
