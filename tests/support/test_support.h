// Helpers shared by the test suites: where the test media and the build tree are.
#pragma once

#include <string>

namespace orvel_test {

// Path of a clip made by tests/media/make_media.sh (e.g. MediaPath("clip.mp4")).
inline std::string MediaPath(const std::string& name) {
  return std::string(ORVEL_TEST_MEDIA_DIR) + "/" + name;
}

inline std::string BinaryDir() { return ORVEL_BINARY_DIR; }
inline std::string SourceDir() { return ORVEL_SOURCE_DIR; }

}  // namespace orvel_test
