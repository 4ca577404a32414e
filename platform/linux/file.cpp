// Files and folders over POSIX calls, with the results CreateFile, ReadFile and friends give.
#include "platform/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/deadline.h"
#include "platform/result.h"

namespace platform {

namespace {

// Windows tells a missing file from a missing folder on the way to it.
uint32_t MissingPathError(const std::string& path) {
  // Only the part before the last slash is checked. For "/data/logs/a.txt" that is "/data/logs":
  // if it is a directory, just the file is missing, otherwise the path is. With no slash the
  // parent is the working folder, and with the only slash at index 0 it is the root, so neither
  // needs a look.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  return IsDirectory(path.substr(0, slash)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

constexpr int64_t kNanosPerSecond = 1000000000;

// Takes the error as a value because the ENOENT branch calls stat, which may overwrite errno
// before the result is built.
uint32_t PathError(int err, const std::string& path) {
  if (err == ENOENT) return MissingPathError(path);
  return ErrorFromErrno(err);
}

}  // namespace

File::~File() { Close(); }

// The source is left at -1, so its destructor closes nothing and the descriptor keeps one owner.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

uint32_t File::Open(const std::string& path, Mode mode, uint32_t permissions) {
  // Whatever was open is dropped first, so a failed Open leaves the object closed, not on its
  // former file.
  Close();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  int flags = O_CLOEXEC;
  switch (mode) {
    case kRead:
      flags |= O_RDONLY;
      break;
    case kWriteAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case kWriteTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case kReadRegular:
      // O_NOFOLLOW makes a link as the last path component fail with ELOOP, and O_NONBLOCK lets a
      // FIFO open at once so that the type check below can refuse it.
      flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
      break;
    case kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (mode == kReadRegular && err == ELOOP) return ERROR_ACCESS_DENIED;  // a link
    if (mode == kCreateNew && err == EEXIST) return ERROR_FILE_EXISTS;
    return PathError(err, path);
  }
  // The type is read from the descriptor, not from the path, so it describes the object really
  // opened even if the name has been given to another one since.
  struct stat st {};
  const bool stated = fstat(fd, &st) == 0;
  if (stated && S_ISDIR(st.st_mode)) {
    // A folder opens read-only on Linux; CreateFile refuses it.
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (mode == kReadRegular) {
    // A failed fstat is refused in this mode, since the type is then unproven; the other modes go
    // on without it.
    if (!stated || !S_ISREG(st.st_mode)) {
      close(fd);
      return ERROR_ACCESS_DENIED;
    }
    // Reads of a regular file never wait anyway; the flag only kept the open from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Stored only after the checks, so every refusal above has to close the local descriptor itself.
  fd_ = fd;
  return ERROR_SUCCESS;
}

uint32_t File::Read(void* data, size_t size, size_t* read) {
  if (read != nullptr) *read = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  ssize_t n;
  do {
    n = ::read(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrorFromErrno(errno);
  // Fewer bytes than asked for is still a success, so a caller that needs an exact amount has to
  // loop until it has them or gets 0.
  if (read != nullptr) *read = static_cast<size_t>(n);
  return ERROR_SUCCESS;
}

uint32_t File::Write(const void* data, size_t size) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const auto* p = static_cast<const char*>(data);
  // A short write moves the pointer on: if 4 of 10 bytes are taken, the next call offers the
  // remaining 6. On an error, the bytes already taken stay in the file. A size of 0 succeeds
  // without a system call.
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    // Zero progress ends the loop, which could otherwise spin forever.
    if (n == 0) return ERROR_WRITE_FAULT;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

uint32_t File::GetSize(uint64_t* size) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

uint32_t File::Truncate(uint64_t size) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  int rc;
  do {
    rc = ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ErrorFromErrno(errno);
  // SetEndOfFile leaves the file pointer at the new end.
  return lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0 ? ErrorFromErrno(errno) : ERROR_SUCCESS;
}

uint32_t File::SeekToEnd() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  return lseek(fd_, 0, SEEK_END) < 0 ? ErrorFromErrno(errno) : ERROR_SUCCESS;
}

uint32_t File::Seek(uint64_t offset) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? ErrorFromErrno(errno)
                                                              : ERROR_SUCCESS;
}

// EINVAL counts as success: fdatasync gives it for objects that do not support syncing, such as a
// pipe.
uint32_t File::Flush() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // Writes reach the kernel at once (no user-space buffer); this is only for durability.
  return fdatasync(fd_) != 0 && errno != EINVAL ? ErrorFromErrno(errno) : ERROR_SUCCESS;
}

uint32_t File::Lock(uint32_t timeout_ms) {
  if (fd_ < 0) return WAIT_FAILED;
  // flock has no time-out: try without blocking, and between tries sleep a little longer each
  // time (50 us, doubling up to 1 ms), never past the deadline. Holders keep it for one write.
  const timespec deadline = MonotonicDeadline(timeout_ms);
  // A single nanosecond count makes comparing and adding plain integer work: 5 s and 250000000 ns
  // become 5250000000.
  const int64_t deadline_ns = deadline.tv_sec * kNanosPerSecond + deadline.tv_nsec;
  int64_t pause_ns = 50000;
  for (;;) {
    // The lock is tried before the clock is read, so a time-out of 0 still makes one attempt.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return WAIT_OBJECT_0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return WAIT_FAILED;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t now_ns = now.tv_sec * kNanosPerSecond + now.tv_nsec;
    if (now_ns >= deadline_ns) return WAIT_TIMEOUT;
    // With 300 us left and a pause of 400 us, the sleep ends at the deadline, and the loop then
    // tries the lock once more before giving up.
    const int64_t wake_ns = now_ns + pause_ns < deadline_ns ? now_ns + pause_ns : deadline_ns;
    const timespec wake{static_cast<time_t>(wake_ns / kNanosPerSecond),
                        static_cast<long>(wake_ns % kNanosPerSecond)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);  // interrupted: try again
    if (pause_ns < 1000000) pause_ns *= 2;
  }
}

void File::Unlock() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

void File::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t CreateDirectory(const std::string& path, uint32_t permissions) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return ERROR_SUCCESS;
  const int err = errno;
  // EEXIST does not tell what holds the name, so a second look decides. IsDirectory follows links,
  // so a link to a folder counts as a folder.
  if (err == EEXIST) return IsDirectory(path) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(err);
}

uint32_t DeleteFile(const std::string& path) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (unlink(path.c_str()) == 0) return ERROR_SUCCESS;
  return PathError(errno, path);
}

uint32_t MoveFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  // MoveFile never replaces an existing target.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ERROR_SUCCESS;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: check, then rename.
    if (PathExists(to)) return ERROR_ALREADY_EXISTS;
    if (rename(from.c_str(), to.c_str()) == 0) return ERROR_SUCCESS;
    err = errno;
  }
  if (err == ENOENT) {
    // ENOENT does not say which side is missing. If the source exists, the fault lies with the
    // target's folder.
    return PathExists(from) ? MissingPathError(to) : MissingPathError(from);
  }
  return ErrorFromErrno(err);
}

uint32_t ReplaceFileContent(const std::string& path, const void* data, size_t size,
                            uint32_t permissions) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // A name of its own beside the target, so that the rename stays within its file system and
  // writers in other threads or processes never share one.
  static std::atomic<uint32_t> serial{0};
  std::string temp;
  File file;
  // Starts as a name clash so that the loop runs at least once. Only a clash is retried, each time
  // with the next serial: process 123 tries "a.cfg.new-123-0", then "a.cfg.new-123-1". Any other
  // error ends the loop and is returned.
  uint32_t opened = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && opened == ERROR_FILE_EXISTS; ++attempt) {
    temp = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    opened = file.Open(temp, File::kCreateNew, permissions);
  }
  if (opened != ERROR_SUCCESS) return opened;
  uint32_t result = file.Write(data, size);
  // Must come before the rename, or a crash could leave the final name on data that never reached
  // the disk.
  if (result == ERROR_SUCCESS) result = file.Flush();
  file.Close();
  if (result == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0) {
    result = PathError(errno, path);
  }
  // Reached only after this call created the file itself, so the removal cannot hit another
  // writer's. After a successful rename the temporary name is gone and nothing needs removing.
  if (result != ERROR_SUCCESS) unlink(temp.c_str());
  return result;
}

}  // namespace platform
