// The Win32 error number for an errno value.
#include "platform/result.h"

#include <cerrno>

namespace platform {

// Maps an errno value to a Win32 error number with one switch, keeping no state. It takes the
// value as an argument and does not read errno, so callers save errno before a close() that could
// overwrite it.
uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // CreateFile on a folder is refused this way too
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EIO:
      return ERROR_GEN_FAILURE;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
    case ERANGE:
    case EOVERFLOW:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
      return ERROR_BROKEN_PIPE;
    // A full /dev/shm arrives here from SharedMemory::Create, which passes on the return value of
    // posix_fallocate.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    // EWOULDBLOCK is the same number on Linux, so a case of its own would not compile.
    case EAGAIN:
      return ERROR_NO_DATA;
    // Pipe reads and writes don't get this far: SocketError turns ENOTCONN into ERROR_BROKEN_PIPE
    // first.
    case ENOTCONN:
      return ERROR_PIPE_NOT_CONNECTED;
    case ECONNREFUSED:
      return ERROR_FILE_NOT_FOUND;  // nobody listens on that pipe name
    // An unlisted errno still comes back as a failure, never as ERROR_SUCCESS.
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace platform
