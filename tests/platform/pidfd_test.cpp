// Taking descriptors out of other processes: the same open file, and the errors a host meets.
#include "platform/pidfd.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/child_process.h"

namespace platform {
namespace {

// sizeof counts the closing zero, so 26 bytes are written and compared, and the buffer read back
// is a C string.
constexpr char kText[] = "memory of another process";

// Takes descriptor args[1] of process args[0] (as user nobody when args[2] is "drop") and checks
// that it reads kText; exits with 0, or with the errno of the take.
ORVEL_CHILD_ROLE(TakeFd) {
  if (args.size() < 3) return 100;
  // Groups go first and the user last: once the user is no longer root, the process may not change
  // its groups.
  if (args[2] == "drop" && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                            setresuid(65534, 65534, 65534) != 0)) {
    return 101;
  }
  const int pidfd = OpenProcessFd(static_cast<pid_t>(std::stoi(args[0])));
  // The negative errno becomes a positive exit code: -EPERM, which is -1, ends the child with 1.
  if (pidfd < 0) return -pidfd;
  const int fd = TakeProcessFd(pidfd, std::stoi(args[1]));
  close(pidfd);
  if (fd < 0) return -fd;
  char buffer[sizeof(kText)] = {};
  // The taken descriptor shares its file offset with the holder's, which stands at 26 after the
  // write; pread from 0 neither uses nor moves it.
  const bool same = pread(fd, buffer, sizeof(kText), 0) == static_cast<ssize_t>(sizeof(kText)) &&
                    std::memcmp(buffer, kText, sizeof(kText)) == 0;
  const bool cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  close(fd);
  return same && cloexec ? 0 : 102;
}

// Holds a memfd with kText at descriptor 200 until it is killed.
ORVEL_CHILD_ROLE(HoldFd) {
  const int fd = memfd_create("held", 0);
  // The fixed number tells the parent where to look, and as dup2 comes after the write, the text
  // is complete once descriptor 200 appears.
  if (fd < 0 || write(fd, kText, sizeof(kText)) != static_cast<ssize_t>(sizeof(kText)) ||
      dup2(fd, 200) != 200) {
    return 100;
  }
  for (;;) pause();
}

// Gives the child's exit code, or -1 when it does not start or does not end in time.
int RunTake(pid_t pid, int fd, const char* mode) {
  orvel_test::ChildProcess child;
  if (!child.Start("TakeFd", {std::to_string(pid), std::to_string(fd), mode})) return -1;
  int code = -1;
  return child.Wait(30000, &code) ? code : -1;
}

TEST(PidfdTest, TakesTheSameOpenFileOutOfAChild) {
  orvel_test::ChildProcess holder;
  ASSERT_TRUE(holder.Start("HoldFd"));
  ASSERT_TRUE(orvel_test::WaitFor([&] {
    return access(("/proc/" + std::to_string(holder.pid()) + "/fd/200").c_str(), F_OK) == 0;
  }));
  const int pidfd = OpenProcessFd(holder.pid());
  ASSERT_GE(pidfd, 0);
  const int fd = TakeProcessFd(pidfd, 200);
  ASSERT_GE(fd, 0);
  char buffer[sizeof(kText)] = {};
  ASSERT_EQ(pread(fd, buffer, sizeof(kText), 0), static_cast<ssize_t>(sizeof(kText)));
  EXPECT_STREQ(buffer, kText);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_EQ(TakeProcessFd(pidfd, 201), -EBADF);
  holder.Kill();
  int code;
  ASSERT_TRUE(holder.Wait(30000, &code));
  // The pidfd still stands for the ended holder, even if its process number were given out again,
  // so the take reports ESRCH.
  EXPECT_EQ(TakeProcessFd(pidfd, 200), -ESRCH);
  close(pidfd);
}

TEST(PidfdTest, ErrorsComeBackAsNegativeErrno) {
  EXPECT_EQ(OpenProcessFd(0), -ESRCH);
  EXPECT_EQ(OpenProcessFd(-5), -ESRCH);
  EXPECT_EQ(TakeProcessFd(-1, 0), -EBADF);
  const int self = OpenProcessFd(getpid());
  ASSERT_GE(self, 0);
  EXPECT_EQ(TakeProcessFd(self, -1), -EBADF);
  close(self);
}

TEST(PidfdTest, AnotherUserGetsEperm) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const int fd = memfd_create("parent", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, kText, sizeof(kText)), static_cast<ssize_t>(sizeof(kText)));
  // A mode other than drop keeps the user. This run shows that the take itself works, so the EPERM
  // below comes from the change of user.
  EXPECT_EQ(RunTake(getpid(), fd, "same-user"), 0);
  EXPECT_EQ(RunTake(getpid(), fd, "drop"), EPERM);
  close(fd);
}

}  // namespace
}  // namespace platform
