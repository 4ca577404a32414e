// Named pipes as Unix-domain stream sockets in the user's runtime folder
// ($XDG_RUNTIME_DIR/NAME, else /tmp/orvel-<uid>/NAME made with mode 0700). The host side listens
// (PipeServer), the player side connects (Pipe::Connect). A closed peer reads and writes as
// ERROR_BROKEN_PIPE; writes never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The socket path for a pipe name. A Windows form "\\.\pipe\NAME" is accepted and stands for NAME;
// "/" and "\" in NAME become "_", so the socket stays in the runtime folder. Empty for an empty
// name, "." or "..", or when there is no runtime folder that is safely ours.
std::string PipePath(const std::string& name);

// One connected end of a pipe.
class Pipe {
 public:
  Pipe() = default;
  ~Pipe();
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Connects to a listening server: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when nobody listens on
  // that name, or another error number.
  uint32_t Connect(const std::string& name);

  // Non-blocking mode, as PIPE_NOWAIT: Read with nothing waiting gives ERROR_NO_DATA, and Write
  // to a full pipe accepts what fits (possibly 0 bytes) and succeeds.
  uint32_t SetNonBlocking(bool on);

  // Bytes waiting to be read (PeekNamedPipe). ERROR_BROKEN_PIPE once the peer has closed and
  // nothing is left to read.
  uint32_t Peek(size_t* available);

  // Reads up to `size` bytes. Blocking mode waits for at least one byte. ERROR_BROKEN_PIPE when
  // the peer has closed and nothing is left.
  uint32_t Read(void* data, size_t size, size_t* read);

  // Writes up to `size` bytes: blocking mode writes them all; non-blocking mode what fits.
  uint32_t Write(const void* data, size_t size, size_t* written);

  // Waits up to `timeout_ms` (INFINITE for no limit) until a write would take bytes:
  // ERROR_SUCCESS, ERROR_SEM_TIMEOUT, or ERROR_BROKEN_PIPE once the pipe is shut down or the peer
  // has gone. For a non-blocking writer that found the pipe full: waiting costs no CPU.
  uint32_t WaitWritable(uint32_t timeout_ms);

  // Ends both directions without giving up the descriptor: the peer reads the end, and a wait,
  // peek, read or write of this end (also one running on another thread) fails as a broken pipe.
  // Unlike Close it may run while another thread uses the pipe, since the number stays ours and
  // cannot be reused by another open meanwhile.
  void Shutdown();

  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Takes an already connected socket (for PipeServer).
  static Pipe FromFd(int fd);

 private:
  int fd_ = -1;
  bool nonblocking_ = false;
};

// The listening side of a pipe name.
class PipeServer {
 public:
  PipeServer() = default;
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Listens on the name, replacing a stale socket file. ERROR_SUCCESS or an error number.
  uint32_t Listen(const std::string& name);

  // Waits up to `timeout_ms` for one client: ERROR_SUCCESS with `*client` connected,
  // ERROR_SEM_TIMEOUT when none came, or an error number.
  uint32_t Accept(uint32_t timeout_ms, Pipe* client);

  // Stops listening and removes the socket file.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t inode_ = 0;  // the socket file we made, so Close removes only that one
};

}  // namespace platform
