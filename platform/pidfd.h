// Taking a file descriptor out of another process (pidfd_open + pidfd_getfd), which is how a host
// gets the memory of a texture that the player process exports.
#pragma once

#include <sys/types.h>

namespace platform {

// A descriptor that names process `pid` (close-on-exec), or -errno (ESRCH when there is no such
// process).
int OpenProcessFd(pid_t pid);

// A duplicate in this process (close-on-exec) of descriptor `fd` of the process that `pidfd`
// names, or -errno: EPERM when this process may not trace that one (another user, a non-dumpable
// process, Yama), EBADF when it has no such descriptor, ESRCH when it has ended.
int TakeProcessFd(int pidfd, int fd);

}  // namespace platform
