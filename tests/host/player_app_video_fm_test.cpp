// The video shared memory as the host sees it: an application object run in this process with a
// recording handler, frames offered to it, and the block read back by its name from 1001.
#include <dirent.h>
#include <gtest/gtest.h>
#include <libyuv.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "host/process_objects.h"
#include "host_test_util.h"
#include "orvel/player_app.h"
#include "orvel/video_player.h"
#include "platform/named_event.h"
#include "platform/result.h"
#include "platform/shared_memory.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

// Keeps every message: its code and its first text.
class Recorder final : public IPlayerMsgHandler {
 public:
  unsigned Start() override { return 0; }
  void WaitConnected() override {}
  void Invoke(const IPCParam* params, int count) override {
    std::lock_guard<std::mutex> guard(lock_);
    codes_.push_back(count > 0 ? params[0].Int() : -1);
    if (count > 1) texts_.push_back(WideToMultiByte(CP_UTF8, params[1].WString()));
  }
  void Reserved(std::string, std::string) override {}
  void Detach() override {}
  void Close() override {}

  std::vector<int> Codes() {
    std::lock_guard<std::mutex> guard(lock_);
    return codes_;
  }
  // The text of the last message with `code`.
  std::string TextOf(int code) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t text = 0;
    std::string found;
    for (int c : codes_) {
      if (c == PLAYERAPPMSG_READY || c == PLAYERAPPMSG_VIDEO_FM_CREATED) {
        if (c == code) found = texts_.at(text);
        ++text;
      }
    }
    return found;
  }

 private:
  std::mutex lock_;
  std::vector<int> codes_;
  std::vector<std::string> texts_;
};

class TestApp final : public PlayerApp {
 public:
  using PlayerApp::RunInProcess;
  using PlayerApp::WriteVideoFrame;
  void OnRunApp() override {}
  void OnExitApp() override {}
};

struct Header {
  uint32_t tag, width, height, kind;
};

// A frame whose every pixel differs: B, G from the position, R from `seed`, A opaque.
std::vector<uint8_t> Pattern(int width, int height, uint8_t seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = seed;
      p[3] = 0xFF;
    }
  }
  return pixels;
}

using orvel_test::ShmNamesOf;

bool ShmExists(const std::string& name) { return access(("/dev/shm/" + name).c_str(), F_OK) == 0; }

class VideoFmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<TestApp>();
    app_->RunInProcess(u"", &host_);
    ASSERT_EQ(host_.Codes(), std::vector<int>{PLAYERAPPMSG_READY});
    ASSERT_EQ(event_.Open(host_.TextOf(PLAYERAPPMSG_READY)), platform::ERROR_SUCCESS);
  }

  // Offers a frame; the block is opened once 1001 has named it.
  void Offer(int w, int h, const std::vector<uint8_t>& data, int out_w = -1, int out_h = -1,
             unsigned kind = VIDEO_FM_KIND_ARGB) {
    app_->WriteVideoFrame(w, h, data.data(), kind, out_w, out_h);
    if (!block_.IsOpen() && !host_.TextOf(PLAYERAPPMSG_VIDEO_FM_CREATED).empty()) {
      ASSERT_EQ(block_.Open(host_.TextOf(PLAYERAPPMSG_VIDEO_FM_CREATED), 0),
                platform::ERROR_SUCCESS);
    }
  }
  Header ReadHeader() {
    Header header{};
    memcpy(&header, block_.Data(), sizeof(header));
    return header;
  }
  const uint8_t* Frame() { return block_.Data() + VIDEO_FM_HEADER_BYTES; }
  int Count(int code) {
    int n = 0;
    for (int c : host_.Codes()) n += c == code ? 1 : 0;
    return n;
  }

  // The application object opens its trace log in the user's data folder: one of the test's own.
  orvel_test::TempFolder data_;
  orvel_test::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().c_str()};
  Recorder host_;
  std::unique_ptr<TestApp> app_;
  platform::NamedEvent event_;
  platform::SharedMemory block_;
};

TEST_F(VideoFmTest, FirstFrameMakesTheBlockAndEveryFrameIsTold) {
  app_->WriteVideoFrame(0, 10, nullptr, 0, -1, -1);  // no size: not even 1003
  EXPECT_EQ(host_.Codes().size(), 1u);
  const auto pixels = Pattern(64, 48, 1);
  Offer(64, 48, pixels);
  EXPECT_EQ(host_.Codes(), (std::vector<int>{PLAYERAPPMSG_READY, PLAYERAPPMSG_VIDEO_FM_CREATED,
                                             PLAYERAPPMSG_VIDEO_FRAME}));
  ASSERT_TRUE(block_.IsOpen());
  EXPECT_EQ(block_.Size(), VIDEO_FM_BYTES);
  const Header header = ReadHeader();
  EXPECT_EQ(header.tag, FM_HEADER_TAG);
  EXPECT_EQ(header.width, 64u);
  EXPECT_EQ(header.height, 48u);
  EXPECT_EQ(header.kind, VIDEO_FM_KIND_ARGB);
  EXPECT_EQ(memcmp(Frame(), pixels.data(), pixels.size()), 0);
  // Output size 0 x 48: one dimension not positive, so the source size is used.
  Offer(64, 48, Pattern(64, 48, 2), 0, 48);
  EXPECT_EQ(ReadHeader().width, 64u);
  EXPECT_EQ(Frame()[2], 2);
  EXPECT_EQ(Count(PLAYERAPPMSG_VIDEO_FM_CREATED), 1);
  EXPECT_EQ(Count(PLAYERAPPMSG_VIDEO_FRAME), 2);
}

TEST_F(VideoFmTest, FrameIsFittedOnOpaqueBlack) {
  const auto src = Pattern(1280, 720, 7);
  Offer(1280, 720, src, 640, 480);
  const Header header = ReadHeader();
  ASSERT_EQ(header.width, 640u);
  ASSERT_EQ(header.height, 480u);
  std::vector<uint8_t> expected(640 * 360 * 4);
  libyuv::ARGBScale(src.data(), 1280 * 4, 1280, 720, expected.data(), 640 * 4, 640, 360,
                    libyuv::kFilterBox);
  const uint8_t black[4] = {0, 0, 0, 0xFF};
  for (int y = 0; y < 480; ++y) {
    const uint8_t* row = Frame() + static_cast<size_t>(y) * 640 * 4;
    if (y < 60 || y >= 420) {
      for (int x = 0; x < 640; ++x) ASSERT_EQ(memcmp(row + x * 4, black, 4), 0) << x << "," << y;
    } else {
      ASSERT_EQ(memcmp(row, &expected[static_cast<size_t>(y - 60) * 640 * 4], 640 * 4), 0) << y;
    }
  }
  // Full height: 640 x 480 into 1280 x 720 is 960 wide at left 160.
  Offer(640, 480, Pattern(640, 480, 9), 1280, 720);
  const uint8_t* middle = Frame() + (360 * 1280 + 640) * 4;
  EXPECT_EQ(memcmp(Frame() + 360 * 1280 * 4, black, 4), 0);          // column 0
  EXPECT_EQ(memcmp(Frame() + (360 * 1280 + 159) * 4, black, 4), 0);  // column 159
  EXPECT_NEAR(middle[2], 9, 1);  // the box filter may round down
}

TEST_F(VideoFmTest, AreaIsNotClearedWhenTheOffsetIsZero) {
  // 1920 x 1080 into 1280 x 721: the image is 720 high at top 0, and the last row keeps what the
  // frame before left there.
  Offer(1280, 721, Pattern(1280, 721, 3));
  Offer(1920, 1080, Pattern(1920, 1080, 5), 1280, 721);
  ASSERT_EQ(ReadHeader().height, 721u);
  const uint8_t* last_row = Frame() + static_cast<size_t>(720) * 1280 * 4;
  EXPECT_EQ(last_row[2], 3);
  EXPECT_EQ(last_row[1], static_cast<uint8_t>(720));
  EXPECT_NEAR(Frame()[2], 5, 1);
}

TEST_F(VideoFmTest, FramesTooLargeForTheBlockAreSkippedAndTold) {
  Offer(64, 48, Pattern(64, 48, 1));
  const std::vector<uint8_t> big(static_cast<size_t>(4096) * 2160 * 4, 0x55);
  Offer(4096, 2160, big);
  // 46341 x 46341 x 4 wraps to 18,532 in 32 bits: a test in 64 bits refuses it.
  Offer(64, 48, Pattern(64, 48, 2), 46341, 46341);
  const Header header = ReadHeader();
  EXPECT_EQ(header.width, 64u);
  EXPECT_EQ(header.height, 48u);
  EXPECT_EQ(Frame()[2], 1);
  EXPECT_EQ(Count(PLAYERAPPMSG_VIDEO_FRAME), 3);
  // The event was given back each time.
  EXPECT_EQ(event_.Wait(0), platform::WAIT_OBJECT_0);
  event_.Set();
}

// Every output size the video information can hold: used when it fits the block, else the frame
// is skipped; a size that is not positive gives the source size. Nothing wraps or overruns.
TEST_F(VideoFmTest, EveryOutputSizeIsFittedOrRefused) {
  constexpr int kMax = std::numeric_limits<int32_t>::max();
  constexpr int kMin = std::numeric_limits<int32_t>::min();
  const struct {
    int out_w, out_h;
    uint32_t width, height;  // what the header says after the frame; 0: skipped
  } cases[] = {
      {0, 0, 64, 48},           {1, 1, 1, 1},
      {-1, -1, 64, 48},         {kMin, kMin, 64, 48},
      {kMax, kMin, 64, 48},     {kMin, 480, 64, 48},
      {640, -480, 64, 48},      {kMax, kMax, 0, 0},
      {kMax, 1, 0, 0},          {1, kMax, 0, 0},
      {46341, 46341, 0, 0},                                // 32-bit products wrap
      {65536, 65536, 0, 0},                                // w x h x 4 is 2^34
      {1 << 30, 4, 0, 0},                                  // and here
      {4096, 2048, 0, 0},                                  // one row more than the block holds
      {4096, 2047, 4096, 2047},                            // the largest of that width that fits
      {2896, 2896, 2896, 2896}, {8388352, 1, 8388352, 1},  // one row as wide as the block
      {1, 8388352, 1, 8388352},
  };
  const auto pixels = Pattern(64, 48, 1);
  Offer(2, 2, Pattern(2, 2, 9));  // the frame a skipped one leaves in place
  int offered = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.out_w << " x " << c.out_h);
    Offer(64, 48, pixels, c.out_w, c.out_h);
    ++offered;
    const Header header = ReadHeader();
    if (c.width == 0) {
      EXPECT_EQ(header.width, 2u);
      EXPECT_EQ(header.height, 2u);
      EXPECT_EQ(Frame()[2], 9);
    } else {
      EXPECT_EQ(header.width, c.width);
      EXPECT_EQ(header.height, c.height);
      Offer(2, 2, Pattern(2, 2, 9));
      ++offered;
    }
    EXPECT_EQ(Count(PLAYERAPPMSG_VIDEO_FRAME), offered);
    // The event was given back.
    ASSERT_EQ(event_.Wait(0), platform::WAIT_OBJECT_0);
    event_.Set();
  }
  // A hardware block is never scaled, whatever size is asked for.
  std::vector<uint8_t> block(HW_FRAME_BLOCK_BYTES, 0);
  Offer(HW_FRAME_BLOCK_WIDTH, HW_FRAME_BLOCK_HEIGHT, block, kMax, kMax, VIDEO_FM_KIND_HW_BLOCK);
  EXPECT_EQ(ReadHeader().width, 1000u);
  EXPECT_EQ(ReadHeader().kind, VIDEO_FM_KIND_HW_BLOCK);
}

TEST_F(VideoFmTest, HardwareBlockIsCopiedUnscaled) {
  std::vector<uint8_t> block(HW_FRAME_BLOCK_BYTES, 0);
  const uint32_t tag = HW_FRAME_BLOCK_TAG;
  memcpy(block.data(), &tag, 4);
  block[100] = 0xAB;
  Offer(HW_FRAME_BLOCK_WIDTH, HW_FRAME_BLOCK_HEIGHT, block, 640, 480, VIDEO_FM_KIND_HW_BLOCK);
  const Header header = ReadHeader();
  EXPECT_EQ(header.width, 1000u);
  EXPECT_EQ(header.height, 10u);
  EXPECT_EQ(header.kind, VIDEO_FM_KIND_HW_BLOCK);
  EXPECT_EQ(memcmp(Frame(), block.data(), block.size()), 0);
}

TEST_F(VideoFmTest, FrameIsDroppedWhileTheHostHoldsTheEvent) {
  Offer(64, 48, Pattern(64, 48, 1));
  ASSERT_EQ(event_.Wait(1000), platform::WAIT_OBJECT_0);
  Offer(64, 48, Pattern(64, 48, 2));
  EXPECT_EQ(Frame()[2], 1);
  EXPECT_EQ(Count(PLAYERAPPMSG_VIDEO_FRAME), 2);
  event_.Set();
  Offer(64, 48, Pattern(64, 48, 3));
  EXPECT_EQ(Frame()[2], 3);
}

TEST_F(VideoFmTest, TeardownTellsOnlyWhenNoBlockWasMadeAndLeavesNoName) {
  const std::string event_name = host_.TextOf(PLAYERAPPMSG_READY);
  Offer(64, 48, Pattern(64, 48, 1));
  const std::string block_name = host_.TextOf(PLAYERAPPMSG_VIDEO_FM_CREATED);
  ASSERT_TRUE(ShmExists(block_name));
  app_.reset();
  EXPECT_EQ(Count(PLAYERAPPMSG_VIDEO_FM_CLOSED), 0);
  EXPECT_FALSE(ShmExists(block_name));
  EXPECT_FALSE(ShmExists("sem." + event_name));
  EXPECT_EQ(ReadHeader().width, 64u);  // the host's view stays valid

  Recorder other_host;
  auto other = std::make_unique<TestApp>();
  other->RunInProcess(u"", &other_host);
  other.reset();
  EXPECT_EQ(other_host.Codes(),
            (std::vector<int>{PLAYERAPPMSG_READY, PLAYERAPPMSG_VIDEO_FM_CLOSED}));
}

// The exit hook may run on the receive thread while the video thread is about to make the block:
// whatever it makes after the hook would outlive the process. The hook runs in a child, which
// then ends, as the player process does.
TEST_F(VideoFmTest, NoBlockIsMadeOnceTheExitHookHasRun) {
  EXPECT_EXIT(
      {
        RemoveProcessObjects();
        bool made = false;
        const bool created = CreateProcessObject(ProcessObject::kMapping, "unused", [&] {
          made = true;
          return true;
        });
        Offer(64, 48, Pattern(64, 48, 1));
        const bool left = !ShmNamesOf(getpid()).empty();
        const bool told = !host_.TextOf(PLAYERAPPMSG_VIDEO_FM_CREATED).empty();
        _exit(!created && !made && !left && !told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(VideoFmTest, BlocksMadeInOneSecondGetRisingStamps) {
  const auto pixels = Pattern(8, 8, 1);
  Offer(8, 8, pixels);
  std::vector<std::string> names = {host_.TextOf(PLAYERAPPMSG_VIDEO_FM_CREATED)};
  // Three more within (most likely) the same second: each a stamp above the one before, never
  // the first one's again.
  std::vector<std::unique_ptr<Recorder>> hosts;
  std::vector<std::unique_ptr<TestApp>> apps;
  for (int i = 0; i < 3; ++i) {
    hosts.push_back(std::make_unique<Recorder>());
    apps.push_back(std::make_unique<TestApp>());
    apps.back()->RunInProcess(u"", hosts.back().get());
    apps.back()->WriteVideoFrame(8, 8, pixels.data(), 0, -1, -1);
    names.push_back(hosts.back()->TextOf(PLAYERAPPMSG_VIDEO_FM_CREATED));
  }
  const std::string prefix = "KESTRUNE_ORVEL_QUENLO_VIDEO_FM_";
  char pid[9];
  snprintf(pid, sizeof(pid), "%08X", static_cast<unsigned>(getpid()));
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(names[i].substr(0, prefix.size() + 8), prefix + pid);
    if (i > 0) {
      EXPECT_GT(std::stoul(names[i].substr(prefix.size() + 8), nullptr, 16),
                std::stoul(names[i - 1].substr(prefix.size() + 8), nullptr, 16));
    }
  }
}

}  // namespace
