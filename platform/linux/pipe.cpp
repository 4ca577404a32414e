// Named pipes as Unix-domain stream sockets in the user's runtime folder. A closed peer reads
// and writes as ERROR_BROKEN_PIPE, and no write raises SIGPIPE (MSG_NOSIGNAL).
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/result.h"

namespace platform {

namespace {

bool IsBrokenPipe(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

uint32_t SocketError(int err) {
  return IsBrokenPipe(err) ? ERROR_BROKEN_PIPE : ErrorFromErrno(err);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls `fd` for `events` up to `timeout_ms` (INFINITE for no limit), resuming after signals:
// ERROR_SUCCESS with the events that came in *revents, ERROR_SEM_TIMEOUT, or an error number.
uint32_t PollUntil(int fd, short events, uint32_t timeout_ms, short* revents) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms != INFINITE) {
      const int64_t left = deadline - MonotonicMs();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (ready == 0) return ERROR_SEM_TIMEOUT;
    *revents = p.revents;
    return ERROR_SUCCESS;
  }
}

}  // namespace

std::string PipePath(const std::string& name) {
  static constexpr char kWindowsPrefix[] = "\\\\.\\pipe\\";
  constexpr size_t kPrefixLength = sizeof(kWindowsPrefix) - 1;
  std::string base = name;
  if (base.size() > kPrefixLength &&
      strncasecmp(base.c_str(), kWindowsPrefix, kPrefixLength) == 0) {
    base = base.substr(kPrefixLength);
  }
  // The name stays one file inside the runtime folder: separators cannot lead out of it.
  for (char& c : base) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (base.empty() || base == "." || base == "..") return {};
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/" + base;
}

Pipe::~Pipe() { Close(); }

Pipe::Pipe(Pipe&& other) noexcept : fd_(other.fd_), nonblocking_(other.nonblocking_) {
  other.fd_ = -1;
  other.nonblocking_ = false;
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    nonblocking_ = other.nonblocking_;
    other.fd_ = -1;
    other.nonblocking_ = false;
  }
  return *this;
}

uint32_t Pipe::Connect(const std::string& name) {
  Close();
  sockaddr_un address{};
  if (!FillAddress(PipePath(name), &address)) return ERROR_INVALID_NAME;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrorFromErrno(errno);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    close(fd);
    // No socket file, or one that nobody listens on any more: no pipe of that name.
    if (err == ENOENT || err == ECONNREFUSED) return ERROR_FILE_NOT_FOUND;
    if (err == EAGAIN) return ERROR_PIPE_BUSY;
    return ErrorFromErrno(err);
  }
  fd_ = fd;
  nonblocking_ = false;
  return ERROR_SUCCESS;
}

uint32_t Pipe::SetNonBlocking(bool on) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0) return ErrorFromErrno(errno);
  if (fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
    return ErrorFromErrno(errno);
  }
  nonblocking_ = on;
  return ERROR_SUCCESS;
}

uint32_t Pipe::Peek(size_t* available) {
  *available = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0) return SocketError(errno);
  if (waiting > 0) {
    *available = static_cast<size_t>(waiting);
    return ERROR_SUCCESS;
  }
  // Nothing waiting: tell a live, quiet peer from one that has gone.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return ERROR_SUCCESS;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return ERROR_BROKEN_PIPE;
  char byte;
  const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return ERROR_BROKEN_PIPE;
  if (n < 0 && IsBrokenPipe(errno)) return ERROR_BROKEN_PIPE;
  if (n > 0) *available = 1;  // arrived between the two calls
  return ERROR_SUCCESS;
}

uint32_t Pipe::Read(void* data, size_t size, size_t* read) {
  *read = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (size == 0) return ERROR_SUCCESS;
  ssize_t n;
  do {
    n = recv(fd_, data, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return ERROR_BROKEN_PIPE;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_NO_DATA;
    return SocketError(errno);
  }
  *read = static_cast<size_t>(n);
  return ERROR_SUCCESS;
}

uint32_t Pipe::Write(const void* data, size_t size, size_t* written) {
  *written = 0;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const auto* p = static_cast<const char*>(data);
  while (*written < size) {
    const ssize_t n = send(fd_, p + *written, size - *written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (nonblocking_) return ERROR_SUCCESS;  // PIPE_NOWAIT: what fits, possibly nothing
        // A socket made non-blocking behind our back: wait for room as blocking mode does.
        pollfd wait_room{fd_, POLLOUT, 0};
        poll(&wait_room, 1, -1);
        continue;
      }
      return SocketError(errno);
    }
    *written += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

uint32_t Pipe::WaitWritable(uint32_t timeout_ms) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  short revents = 0;
  const uint32_t result = PollUntil(fd_, POLLOUT, timeout_ms, &revents);
  if (result != ERROR_SUCCESS) return result;
  if ((revents & POLLNVAL) != 0) return ERROR_INVALID_HANDLE;
  if ((revents & (POLLHUP | POLLERR)) != 0) return ERROR_BROKEN_PIPE;
  return ERROR_SUCCESS;  // POLLOUT
}

void Pipe::Shutdown() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void Pipe::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  nonblocking_ = false;
}

Pipe Pipe::FromFd(int fd) {
  Pipe pipe;
  pipe.fd_ = fd;
  return pipe;
}

PipeServer::~PipeServer() { Close(); }

uint32_t PipeServer::Listen(const std::string& name) {
  Close();
  const std::string path = PipePath(name);
  sockaddr_un address{};
  if (path.empty()) return RuntimeFolder().empty() ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME;
  if (!FillAddress(path, &address)) return ERROR_FILENAME_EXCED_RANGE;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return ERROR_ALREADY_EXISTS;  // not ours to remove
    unlink(path.c_str());                                    // stale socket of a server that ended
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrorFromErrno(errno);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0) {
    const uint32_t error = ErrorFromErrno(errno);
    close(fd);
    return error;
  }
  if (lstat(path.c_str(), &st) == 0) inode_ = static_cast<uint64_t>(st.st_ino);
  fd_ = fd;
  path_ = path;
  return ERROR_SUCCESS;
}

uint32_t PipeServer::Accept(uint32_t timeout_ms, Pipe* client) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const int64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    uint32_t wait_ms = INFINITE;
    if (timeout_ms != INFINITE) {
      const int64_t left = deadline - MonotonicMs();
      wait_ms = left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    short revents = 0;
    const uint32_t result = PollUntil(fd_, POLLIN, wait_ms, &revents);
    if (result != ERROR_SUCCESS) return result;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The client may have gone again before we took it; wait for the next one.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return ErrorFromErrno(errno);
    }
    *client = Pipe::FromFd(fd);
    return ERROR_SUCCESS;
  }
}

void PipeServer::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  // Only the socket file we made: a newer server may have taken the name meanwhile.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      static_cast<uint64_t>(st.st_ino) == inode_) {
    unlink(path_.c_str());
  }
  path_.clear();
  inode_ = 0;
}

}  // namespace platform
