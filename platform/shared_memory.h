// A named shared-memory block (shm_open("/NAME") + mmap). The creator replaces a stale object of
// the same name and removes the name when it closes it; mappings already open stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates a zero-filled block of `size` bytes, readable and writable by this user only, its
  // memory reserved at once. Returns ERROR_SUCCESS or an error number (ERROR_DISK_FULL when the
  // system cannot back the whole block).
  uint32_t Create(const std::string& name, size_t size);

  // Maps an existing block: ERROR_FILE_NOT_FOUND when there is none, ERROR_ACCESS_DENIED when it
  // belongs to another user, ERROR_INVALID_PARAMETER when `size` exceeds it. `size` 0 maps it
  // whole.
  uint32_t Open(const std::string& name, size_t size);

  void Close();
  // Removes the name of a block now, whoever made it; views already open stay valid. For an exit
  // path that cannot close the objects still in use by other threads.
  static void Remove(const std::string& name);

  bool IsOpen() const { return data_ != nullptr; }
  uint8_t* Data() const { return static_cast<uint8_t*>(data_); }
  size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  std::string name_;
  bool creator_ = false;
  uint64_t inode_ = 0;  // which object the name stood for, so Close removes only our own
};

}  // namespace platform
