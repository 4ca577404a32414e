// A named shared-memory block: shm_open + mmap, 0600, the creator replacing a stale object and
// removing the name when it closes.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/named_mutex.h"
#include "platform/result.h"

namespace platform {

SharedMemory::~SharedMemory() { Close(); }

uint32_t SharedMemory::Create(const std::string& name, size_t size) {
  Close();
  if (name.empty()) return ERROR_INVALID_NAME;
  if (size == 0) return ERROR_INVALID_PARAMETER;
  const std::string object = NamedMutex::ObjectName(name);
  int fd = -1;
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    // A block left by a process that died is replaced; mappings of it stay valid for whoever
    // still has them. O_EXCL so that the block made is ours, with our mode.
    shm_unlink(object.c_str());
    fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return ErrorFromErrno(errno);
  // The pages are reserved now, so a full /dev/shm fails here instead of raising SIGBUS on the
  // first write to a page it cannot back.
  if (const int reserve = posix_fallocate(fd, 0, static_cast<off_t>(size)); reserve != 0) {
    const uint32_t error = ErrorFromErrno(reserve);
    close(fd);
    shm_unlink(object.c_str());
    return error;
  }
  struct stat st {};
  fstat(fd, &st);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int map_error = errno;
  close(fd);
  if (data == MAP_FAILED) {
    shm_unlink(object.c_str());
    return ErrorFromErrno(map_error);
  }
  data_ = data;
  size_ = size;
  name_ = name;
  creator_ = true;
  inode_ = static_cast<uint64_t>(st.st_ino);
  return ERROR_SUCCESS;
}

uint32_t SharedMemory::Open(const std::string& name, size_t size) {
  Close();
  if (name.empty()) return ERROR_INVALID_NAME;
  const std::string object = NamedMutex::ObjectName(name);
  const int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return ERROR_ACCESS_DENIED;  // another user's block could feed us anything
  }
  const size_t whole = static_cast<size_t>(st.st_size);
  if (size == 0) size = whole;
  // Touching a page beyond the object's end would raise SIGBUS, so a view never exceeds it.
  if (size == 0 || size > whole) {
    close(fd);
    return ERROR_INVALID_PARAMETER;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int map_error = errno;
  close(fd);
  if (data == MAP_FAILED) return ErrorFromErrno(map_error);
  data_ = data;
  size_ = size;
  name_ = name;
  creator_ = false;
  inode_ = static_cast<uint64_t>(st.st_ino);
  return ERROR_SUCCESS;
}

void SharedMemory::Remove(const std::string& name) {
  if (!name.empty()) shm_unlink(NamedMutex::ObjectName(name).c_str());
}

void SharedMemory::Close() {
  if (data_ == nullptr) return;
  munmap(data_, size_);
  if (creator_) {
    // Only our own object: another creator may have replaced it under the same name meanwhile.
    const std::string object = NamedMutex::ObjectName(name_);
    const int fd = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_ino) == inode_) {
        shm_unlink(object.c_str());
      }
      close(fd);
    }
  }
  data_ = nullptr;
  size_ = 0;
  name_.clear();
  creator_ = false;
  inode_ = 0;
}

}  // namespace platform
