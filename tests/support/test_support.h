// Helpers shared by the test suites: where the test media and the build tree are, files, command
// output, thread counts and a small /dev/shm.
#pragma once

#include <string>

namespace orvel_test {

// Path of a clip made by tests/media/make_media.sh (e.g. MediaPath("clip.mp4")).
inline std::string MediaPath(const std::string& name) {
  return std::string(ORVEL_TEST_MEDIA_DIR) + "/" + name;
}

inline std::string BinaryDir() { return ORVEL_BINARY_DIR; }
inline std::string SourceDir() { return ORVEL_SOURCE_DIR; }

// The whole file as bytes; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Everything a shell command prints on its standard output.
std::string CommandOutput(const std::string& command);

// The threads of this process. The sanitizers start a helper thread of their own with the first
// thread a process makes, and keep it: the count starts one thread first, so that counts taken
// before and after some work compare only the work's threads.
int ThreadCount();

// Gives this process (and what it starts from now on) a mount namespace of its own whose /dev/shm
// is an empty tmpfs of `size` ("4k", "1m"), so that shared-memory objects find the system out of
// room. For a child process: the mount namespace cannot be left again. False when the system
// refuses (not root, or no mount namespaces).
bool MountSmallShm(const std::string& size);

// Under ThreadSanitizer, a call that is meant to fail (a mutex unlocked by a thread that does not
// hold it) is itself reported as a fault: such checks run in the other builds only.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace orvel_test
