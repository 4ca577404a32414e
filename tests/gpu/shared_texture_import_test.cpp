// A host in another process imports the converter's textures: the fd taken with pidfd_getfd, the
// same bytes as the exporter sees, a new texture after a size change, and the refusals.
#include "gpu/shared_texture_import.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gpu/nv_render.h"
#include "gpu_test_support.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using gpu_test::MakePicture;

// What the exporter tells the host of one frame: the texture's handle, size and description,
// then the pixels as the exporter itself reads them.
struct Record {
  int32_t handle;
  uint32_t width;
  uint32_t height;
  SharedTextureDesc desc;
};

bool WriteRecord(const std::string& path, const Record& record, const std::vector<uint8_t>& rgba) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&record), sizeof(record));
    out.write(reinterpret_cast<const char*>(rgba.data()),
              static_cast<std::streamsize>(rgba.size()));
    if (!out) return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

bool ReadRecord(const std::string& path, Record* record, std::vector<uint8_t>* rgba) {
  if (!orvel_test::WaitFor([&] { return access(path.c_str(), F_OK) == 0; }, 60000)) return false;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Record)) return false;
  std::memcpy(record, bytes.data(), sizeof(Record));
  rgba->assign(bytes.begin() + sizeof(Record), bytes.end());
  return true;
}

void Touch(const std::string& path) { std::ofstream(path) << "ok"; }

// Converts a frame of 64x32, then one of 48x96 turned by 90 degrees, describing each in
// args[0]/1 and args[0]/2 and waiting for the host's ack1 and ack2. With args[1] "nondumpable"
// it first makes itself non-dumpable, which keeps other processes of its user out.
ORVEL_CHILD_ROLE(ExportFrames) {
  if (args.size() < 2) return 100;
  if (args[1] == "nondumpable" && prctl(PR_SET_DUMPABLE, 0) != 0) return 101;
  auto device = gpu_test::VulkanDevice();
  NVRender* render = CreateNVRender(device.get());
  if (render == nullptr) return 102;
  const struct { int width, height, rotation; } frames[] = {{64, 32, 0}, {48, 96, 90}};
  for (int i = 0; i < 2; ++i) {
    auto pool =
        gpu_test::VulkanFrames(device.get(), AV_PIX_FMT_NV12, frames[i].width, frames[i].height);
    auto frame = gpu_test::Upload(pool.get(), MakePicture(AV_PIX_FMT_NV12, frames[i].width,
                                                          frames[i].height, 20 + i, -1, -1));
    if (!frame) return 103;
    Record record = {};
    record.handle = NVRenderFrame(render, frame.get(), frames[i].rotation);
    gpu::SharedTextureInfo info;
    if (!gpu::FindSharedTexture(record.handle, &info)) return 104;
    record.width = info.width;
    record.height = info.height;
    record.desc = *NVRenderGetSharedTextureDesc(render);
    const std::string name = args[0] + "/" + std::to_string(i + 1);
    if (!WriteRecord(name, record, gpu_test::ReadShared(record.handle))) return 105;
    const std::string ack = args[0] + "/ack" + std::to_string(i + 1);
    if (!orvel_test::WaitFor([&] { return access(ack.c_str(), F_OK) == 0; }, 60000)) return 106;
  }
  DestroyNVRender(render);
  return 0;
}

// Imports frame `name` of the exporter into `import`: the Open result, and whether the bytes
// equal the exporter's.
int ImportFrame(const std::string& folder, const std::string& name, SharedTextureImport* import,
                bool* same_bytes, Record* record) {
  std::vector<uint8_t> exported;
  if (!ReadRecord(folder + "/" + name, record, &exported)) return 1000;
  const int result = import->Open(static_cast<uint64_t>(record->handle), record->width,
                                  record->height, record->desc);
  std::vector<uint8_t> imported;
  *same_bytes = result == 0 && import->ReadPixels(&imported) == 0 && !exported.empty() &&
                imported == exported;
  return result;
}

// The exporter's textures keep their import: once it has ended, the first is still opened
// (without taking its fd again) and shows what it showed.
TEST(SharedTextureImportTest, AnotherProcessSeesTheSameBytesAcrossASizeChange) {
  orvel_test::TempFolder folder;
  orvel_test::ChildProcess exporter;
  ASSERT_TRUE(exporter.Start("ExportFrames", {folder.path(), "dumpable"}));
  auto device = gpu_test::VulkanDevice();
  SharedTextureImport import(device.get());
  uint64_t generation = 0;
  Record first = {};
  std::vector<uint8_t> first_bytes;
  for (const char* name : {"1", "2"}) {
    SCOPED_TRACE(name);
    Record record = {};
    bool same = false;
    EXPECT_EQ(ImportFrame(folder.path(), name, &import, &same, &record), 0);
    if (generation == 0) {
      first = record;
      EXPECT_EQ(import.ReadPixels(&first_bytes), 0);
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(record.desc.pid, static_cast<uint32_t>(exporter.pid()));
    EXPECT_GT(record.desc.generation, generation);
    generation = record.desc.generation;
    // Opening the same texture again keeps the import.
    EXPECT_EQ(
        import.Open(static_cast<uint64_t>(record.handle), record.width, record.height, record.desc),
        0);
    Touch(folder.path() + "/ack" + name);
  }
  int code = -1;
  ASSERT_TRUE(exporter.Wait(60000, &code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(import.Open(static_cast<uint64_t>(first.handle), first.width, first.height, first.desc),
            0);
  std::vector<uint8_t> again;
  EXPECT_EQ(import.ReadPixels(&again), 0);
  EXPECT_EQ(again, first_bytes);
}

// A host running as user nobody, with an exporter of its own user (args[0]: "dumpable" or
// "nondumpable") as its child: exits 0 when the import gives what that exporter allows.
ORVEL_CHILD_ROLE(HostAsNobody) {
  if (args.empty()) return 100;
  if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
      setresuid(65534, 65534, 65534) != 0) {
    return 101;
  }
  orvel_test::TempFolder folder;
  orvel_test::ChildProcess exporter;
  if (!exporter.Start("ExportFrames", {folder.path(), args[0]})) return 102;
  auto device = gpu_test::VulkanDevice();
  SharedTextureImport import(device.get());
  Record record = {};
  bool same = false;
  const int result = ImportFrame(folder.path(), "1", &import, &same, &record);
  fprintf(stderr, "import as nobody from a %s exporter: %d\n", args[0].c_str(), result);
  if (args[0] == "dumpable") return result == 0 && same ? 0 : 1;
  return result == -EPERM ? 0 : 2;
}

TEST(SharedTextureImportTest, NonDumpableExporterIsReportedAsEperm) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
  for (const char* mode : {"dumpable", "nondumpable"}) {
    SCOPED_TRACE(mode);
    orvel_test::ChildProcess host;
    ASSERT_TRUE(host.Start("HostAsNobody", {mode}));
    int code = -1;
    ASSERT_TRUE(host.Wait(120000, &code));
    EXPECT_EQ(code, 0);
  }
}

TEST(SharedTextureImportTest, RefusesWhatItCannotImport) {
  auto device = gpu_test::VulkanDevice();
  NVRender* render = CreateNVRender(device.get());
  ASSERT_NE(render, nullptr);
  auto pool = gpu_test::VulkanFrames(device.get(), AV_PIX_FMT_NV12, 16, 8);
  auto frame = gpu_test::Upload(pool.get(), MakePicture(AV_PIX_FMT_NV12, 16, 8, 1, 128, 128));
  const int fd = NVRenderFrame(render, frame.get(), 0);
  ASSERT_GE(fd, 3);
  const SharedTextureDesc good = *NVRenderGetSharedTextureDesc(render);

  orvel_test::ChildProcess gone;
  ASSERT_TRUE(gone.Start("ExportFrames", {}));  // ends at once: no arguments
  int code = -1;
  ASSERT_TRUE(gone.Wait(30000, &code));

  const struct {
    const char* name;
    uint64_t handle;
    void (*change)(SharedTextureDesc*, pid_t);
    int result;
  } cases[] = {
      {"as exported", static_cast<uint64_t>(fd), [](SharedTextureDesc*, pid_t) {}, 0},
      {"handle 0", 0, [](SharedTextureDesc*, pid_t) {}, -2},
      {"not a description", static_cast<uint64_t>(fd),
       [](SharedTextureDesc* d, pid_t) { d->tag = 0; }, -2},
      {"another device", static_cast<uint64_t>(fd),
       [](SharedTextureDesc* d, pid_t) { d->device_uuid[3] ^= 1; }, -2},
      {"another driver", static_cast<uint64_t>(fd),
       [](SharedTextureDesc* d, pid_t) { d->driver_uuid[15] ^= 1; }, -2},
      {"no such fd here", 999, [](SharedTextureDesc*, pid_t) {}, -EBADF},
      {"an exporter that has ended", static_cast<uint64_t>(fd),
       [](SharedTextureDesc* d, pid_t pid) { d->pid = static_cast<uint32_t>(pid); }, -ESRCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTextureImport import(device.get());
    SharedTextureDesc desc = good;
    c.change(&desc, gone.pid());
    EXPECT_EQ(import.Open(c.handle, 16, 8, desc), c.result);
    std::vector<uint8_t> rgba;
    EXPECT_EQ(import.ReadPixels(&rgba), c.result == 0 ? 0 : -1);
  }
  DestroyNVRender(render);
}

}  // namespace
