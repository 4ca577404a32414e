// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

namespace orvel_test {

class TempFolder {
 public:
  TempFolder();  // under $TMPDIR or /tmp
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace orvel_test
