// Small file helpers of the core tests, and the shared temporary folder of the suites.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

using orvel_test::TempFolder;

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::u16string Utf16(const std::string& utf8) {
  std::u16string wide;
  for (size_t i = 0; i < utf8.size(); ++i) wide.push_back(static_cast<unsigned char>(utf8[i]));
  return wide;  // ASCII paths only
}
