// pidfd_open and pidfd_getfd through syscall(2), so the layer does not depend on the C library's
// wrappers.
#include "platform/pidfd.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenProcessFd(pid_t pid) {
  if (pid <= 0) return -ESRCH;
  const long fd = syscall(SYS_pidfd_open, pid, 0);  // a pidfd is always close-on-exec
  return fd < 0 ? -errno : static_cast<int>(fd);
}

int TakeProcessFd(int pidfd, int fd) {
  if (pidfd < 0 || fd < 0) return -EBADF;
  const long taken = syscall(SYS_pidfd_getfd, pidfd, fd, 0);  // the copy is close-on-exec
  return taken < 0 ? -errno : static_cast<int>(taken);
}

}  // namespace platform
