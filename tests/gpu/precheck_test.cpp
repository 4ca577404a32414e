// The pre-check on lavapipe: device 0 passes for uploaded frames; the VAAPI requirements, no
// adapter, an index that names none, no driver, no loader and a hanging driver fail as they
// should, each with its log lines and exit code.
#include "gpu/precheck.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/library.h"
#include "support/av_log_capture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using orvel_test::LogCapture;

TEST(PrecheckTest, DeviceZeroPassesForUploadedFrames) {
  LogCapture log;
  EXPECT_EQ(precheck_d3d11va_hw("0", PrecheckSource::kVulkanUpload), 0);
  const std::string text = LogCapture::Text();
  for (const char* line :
       {"precheck_d3d11va_hw, create d3d11va_precheck_thread",
        "precheck_d3d11va_hw, wait d3d11va_precheck_thread(tid=",
        "d3d11va_precheck_thread_entry, inner start", "d3d11va_device_create, Pre-check device ",
        "d3d11va_precheck_thread_entry, inner end, ret=0", ") end, pre-check passed"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(PrecheckTest, WhatCannotBeMetGivesExitCode11) {
  const struct {
    const char* device;
    PrecheckSource source;
    const char* result;  // the VkResult as the log prints it
    bool adapter_line;
  } cases[] = {
      // Lavapipe has no dma-buf import.
      {"0", PrecheckSource::kVaapi, "(fffffff9)", true},
      // No adapter: the first hardware device, and lavapipe is a CPU one.
      {nullptr, PrecheckSource::kVulkanUpload, "(fffffffd)", false},
      {"1", PrecheckSource::kVulkanUpload, "(fffffffd)", false},
      {"abc", PrecheckSource::kVulkanUpload, "(fffffffd)", false},
      {"0x", PrecheckSource::kVulkanUpload, "(fffffffd)", false},
      {"-1", PrecheckSource::kVulkanUpload, "(fffffffd)", false},
      {"99999999999999999999999", PrecheckSource::kVulkanUpload, "(fffffffd)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device != nullptr ? c.device : "(null)");
    LogCapture log;
    EXPECT_EQ(precheck_d3d11va_hw(c.device, c.source), -2);
    EXPECT_TRUE(LogCapture::Has(std::string("d3d11va_device_create, Failed to create Direct3D "
                                            "device ") +
                                c.result))
        << LogCapture::Text();
    EXPECT_TRUE(LogCapture::Has(") end, exit_code=11")) << LogCapture::Text();
    EXPECT_TRUE(LogCapture::Has("[warn] precheck_d3d11va_hw, d3d11va_precheck_thread(tid="));
    EXPECT_EQ(LogCapture::Has("Pre-check device "), c.adapter_line);
  }
}

// Runs the pre-check with VK_DRIVER_FILES naming no driver.
ORVEL_CHILD_ROLE(PrecheckWithoutDriver) {
  setenv("VK_DRIVER_FILES", "/nonexistent", 1);
  LogCapture log;
  const int result = precheck_d3d11va_hw("0", PrecheckSource::kVulkanUpload);
  fprintf(stderr, "%s", LogCapture::Text().c_str());
  if (result != -2) return 1;
  if (!LogCapture::Has("Failed to create Direct3D device (fffffff7)")) return 2;
  return LogCapture::Has("exit_code=11") ? 0 : 3;
}

TEST(PrecheckTest, NoDriverGivesExitCode11) {
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("PrecheckWithoutDriver"));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
}

// Hides the loader args[0] behind /dev/null in a mount namespace of its own, checks that the
// pre-check fails with 10, shows it again and checks that the next pre-check loads it.
ORVEL_CHILD_ROLE(PrecheckWithoutLoader) {
  if (args.empty()) return 100;
  if (unshare(CLONE_NEWNS) != 0) return 77;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("/dev/null", args[0].c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return 77;
  }
  LogCapture log;
  int result = precheck_d3d11va_hw("0", PrecheckSource::kVulkanUpload);
  fprintf(stderr, "%s", LogCapture::Text().c_str());
  if (result != -2) return 1;
  if (!LogCapture::Has("d3d11va_device_create, load_functions error")) return 2;
  if (!LogCapture::Has("exit_code=10")) return 3;
  if (umount2(args[0].c_str(), 0) != 0) return 101;
  result = precheck_d3d11va_hw("0", PrecheckSource::kVulkanUpload);
  return result == 0 ? 0 : 4;
}

TEST(PrecheckTest, MissingLoaderGivesExitCode10AndTheNextCallRetries) {
  void* loader = platform::LoadSystemLibrary("libvulkan.so.1");
  ASSERT_NE(loader, nullptr);
  Dl_info info = {};
  ASSERT_NE(dladdr(platform::GetLibraryProc(loader, "vkGetInstanceProcAddr"), &info), 0);
  char path[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, path), nullptr);
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("PrecheckWithoutLoader", {path}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  if (code == 77) GTEST_SKIP() << "no mount namespace for hiding the loader";
  EXPECT_EQ(code, 0);
}

// A driver that sleeps 4 s in the loader's first call: -3 after the 3 s wait, and the worker,
// left to end alone, ends on its own copy of the device text (the caller's is freed at once).
ORVEL_CHILD_ROLE(PrecheckWithHangingDriver) {
  if (args.empty()) return 100;
  setenv("VK_DRIVER_FILES", args[0].c_str(), 1);
  LogCapture log;
  auto device = std::make_unique<std::string>("0");
  const long long start = orvel_test::MonotonicMs();
  const int result = precheck_d3d11va_hw(device->c_str(), PrecheckSource::kVulkanUpload);
  const long long waited = orvel_test::MonotonicMs() - start;
  device->assign("x-overwritten-before-the-worker-reads-it");
  device.reset();
  const bool ended =
      orvel_test::WaitFor([] { return LogCapture::Has("inner end, ret=11"); }, 30000);
  fprintf(stderr, "waited %lld ms\n%s", waited, LogCapture::Text().c_str());
  if (result != -3) return 1;
  if (waited < 2900) return 2;
  if (!LogCapture::Has("[warn] precheck_d3d11va_hw, WaitForSingleObject d3d11va_precheck_thread("
                       "tid=") ||
      !LogCapture::Has(") timeout ret=258")) {
    return 3;
  }
  return ended ? 0 : 4;
}

TEST(PrecheckTest, HangingDriverTimesOutAndTheWorkerEndsAlone) {
  orvel_test::TempFolder folder;
  const std::string manifest = folder.Path("hanging_icd.json");
  std::ofstream(manifest) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                          << ORVEL_FAKE_ICD_PATH << "\", \"api_version\": \"1.2.0\"}}\n";
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("PrecheckWithHangingDriver", {manifest}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace
