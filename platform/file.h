// Files and folders: POSIX calls with Win32 results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File {
 public:
  enum Mode {
    kRead,           // existing file, read only (OPEN_EXISTING, GENERIC_READ)
    kWriteAppend,    // created when missing, every write at the end of the file (OPEN_ALWAYS)
    kWriteTruncate,  // created or emptied (CREATE_ALWAYS)
    kReadWrite,      // created when missing, read and write at the file position
    // An existing regular file, read only. Anything else at the path (a link, even to a file, a
    // FIFO, a device, a socket, a folder) is refused with ERROR_ACCESS_DENIED, and the open never
    // waits for a writer as a FIFO's would.
    kReadRegular,
    // A new file, write only (CREATE_NEW): anything already at the path, a link too (which is
    // never followed), gives ERROR_FILE_EXISTS.
    kCreateNew,
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` (UTF-8). A created file gets `permissions` (before the umask).
  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...
  uint32_t Open(const std::string& path, Mode mode, uint32_t permissions = 0644);

  // Reads up to `size` bytes; `*read` 0 at the end of the file.
  uint32_t Read(void* data, size_t size, size_t* read);

  // Writes all `size` bytes (retrying short writes) with one system call where it can.
  uint32_t Write(const void* data, size_t size);

  uint32_t GetSize(uint64_t* size) const;
  uint32_t Truncate(uint64_t size);
  uint32_t SeekToEnd();
  uint32_t Seek(uint64_t offset);
  // Forces the data to the disk (fdatasync). Writes reach the kernel at once without it.
  uint32_t Flush();

  // Takes the exclusive lock of the file (flock): one holder among all the processes that have
  // the same file open, released by Unlock, by closing the file or by the holder's end, so it
  // never outlives its holders and leaves nothing behind. Waits up to `timeout_ms` on the
  // monotonic clock: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED (no file, or the file system
  // refuses locks). The lock belongs to this open file, not to a thread: threads that share it
  // must take turns by a lock of their own.
  uint32_t Lock(uint32_t timeout_ms);
  void Unlock();

  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// True when something exists at `path` (GetFileAttributes succeeds).
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// True when `path` itself (not what a symbolic link there points to) is a regular file.
bool IsRegularFile(const std::string& path);

// Creates one folder (CreateDirectory): ERROR_SUCCESS, ERROR_ALREADY_EXISTS when a directory of
// that name exists (a race with another process counts as that), ERROR_FILE_EXISTS when something
// else of that name is there, ERROR_PATH_NOT_FOUND when the folder above is missing, ...
uint32_t CreateDirectory(const std::string& path, uint32_t permissions = 0755);

uint32_t DeleteFile(const std::string& path);

// Renames within one file system; never replaces an existing `to` (ERROR_ALREADY_EXISTS), and
// ERROR_NOT_SAME_DEVICE across file systems.
uint32_t MoveFile(const std::string& from, const std::string& to);

// Makes `data` the whole content of the file at `path` by replacing it: the data goes into a new
// file beside it (`permissions` before the umask), forced to the disk, which is then renamed over
// `path`. A reader sees the old content or the new, never a part; what stood at `path` (a link,
// a FIFO) is replaced, never written through. On failure `path` is left as it was and the new
// file is removed.
uint32_t ReplaceFileContent(const std::string& path, const void* data, size_t size,
                            uint32_t permissions = 0644);

}  // namespace platform
