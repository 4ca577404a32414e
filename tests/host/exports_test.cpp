// The application exports as an in-process host uses them: the built library dlopen'd, an
// application object made with CreateOrvelVideoPlayerApp and a C++ IPlayerMsgHandler, commands
// through its OnCommand, Stop (also from the handler), ReleaseOrvelVideoPlayerApp (also during
// playback), each object's own event name, an output size beyond the block, and 1002.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "host_test_util.h"
#include "orvel/player_app.h"
#include "platform/result.h"
#include "platform/shared_memory.h"
#include "product_library.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using orvel_test::MediaPath;
using orvel_test::ShmNamesOf;
using orvel_test::WaitFor;

constexpr int kPlayTimeoutMs = 60000;

struct Message {
  int code;
  std::string text;  // a STRING's text, or a WSTRING's in ASCII
  std::thread::id thread;
};

// The host's handler: keeps every message, counts calls that overlap.
class Handler final : public IPlayerMsgHandler {
 public:
  unsigned Start() override { return 0; }
  void WaitConnected() override {}
  void Invoke(const IPCParam* params, int count) override {
    if (inside_.fetch_add(1) != 0) ++overlaps_;
    Message message{count > 0 ? params[0].Int() : -1, "", std::this_thread::get_id()};
    if (count > 1) {
      message.text = params[1].type() == IPCPARAM_STRING
                         ? params[1].String()
                         : std::string(params[1].WString().begin(), params[1].WString().end());
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      messages_.push_back(message);
    }
    if (on_message) on_message(message);
    --inside_;
  }
  void Reserved(std::string, std::string) override {}
  void Detach() override {}
  void Close() override {}

  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  int Count(int code, const std::string& text_part = "") {
    int n = 0;
    for (const Message& m : Messages()) {
      n += m.code == code && m.text.find(text_part) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  bool WaitFor(int code, const std::string& text_part = "") {
    return orvel_test::WaitFor([&] { return Count(code, text_part) > 0; }, kPlayTimeoutMs);
  }
  int overlaps() const { return overlaps_; }

  // Run after each message is kept, on the thread that sent it; set before the object is made.
  std::function<void(const Message&)> on_message;

 private:
  std::mutex lock_;
  std::vector<Message> messages_;  // guarded by lock_
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
};

std::string CommandLine(const std::string& videoinfo, const std::string& initstatus) {
  return "/videoinfo " + Base64Encode(videoinfo) + " /initstatus " + Base64Encode(initstatus);
}

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
    ASSERT_NE(orvel_test::ProductLibrary::Built().create_app, nullptr);
    ASSERT_NE(orvel_test::ProductLibrary::Built().release_app, nullptr);
  }
  std::string ReadLog() {
    std::string text;
    if (FILE* file =
            fopen(folder_.Path("Orvel/logs/playersdk/OrvelVideoPlayer64.log").c_str(), "rb")) {
      char chunk[65536];
      size_t n = 0;
      while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
      fclose(file);
    }
    return text;
  }
  orvel_test::TempFolder folder_;
};

TEST_F(ExportsTest, InProcessPlaybackReachesTheHostsHandler) {
  Handler host;
  PlayerApp* app = orvel_test::ProductLibrary::Built().create_app(
      CommandLine(R"({"videourl":")" + MediaPath("short.mp4") +
                      R"(","output_width":160,"output_height":120})",
                  R"({"volume":0.5})")
          .c_str(),
      &host);
  ASSERT_NE(app, nullptr);
  // 1000 first, on the caller's thread, before the create returns.
  const auto first = host.Messages();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].code, PLAYERAPPMSG_READY);
  EXPECT_EQ(first[0].text.rfind("KESTRUNE_ORVEL_QUENLO_VIDEO_FM_EVENT_", 0), 0u);
  EXPECT_EQ(first[0].thread, std::this_thread::get_id());
  ASSERT_TRUE(host.WaitFor(PLAYERAPPMSG_NOTIFY, "\"onPlayPrepare\",\"code\":0"));
  app->OnCommand("SetSpeed", R"({"speed":1.5})");
  app->OnCommand("SetPriorityClass", R"({"priority":"IDLE_PRIORITY_CLASS"})");  // in-process: none
  ASSERT_TRUE(host.WaitFor(PLAYERAPPMSG_NOTIFY, "\"onPlayCompleted\""));
  EXPECT_EQ(host.Count(PLAYERAPPMSG_NOTIFY, R"({"type":"onPlayCompleted"})"), 1);
  EXPECT_EQ(host.Count(PLAYERAPPMSG_VIDEO_FM_CREATED), 1);
  EXPECT_GT(host.Count(PLAYERAPPMSG_VIDEO_FRAME), 10);
  // Every later message came from the SDK video thread.
  for (const Message& m : host.Messages()) {
    if (m.code != PLAYERAPPMSG_READY) {
      EXPECT_NE(m.thread, std::this_thread::get_id()) << m.code;
    }
  }
  app->OnCommand("Stop", "{}");
  const size_t after_stop = host.Messages().size();
  orvel_test::SleepMs(200);
  EXPECT_EQ(host.Messages().size(), after_stop);
  orvel_test::ProductLibrary::Built().release_app(&app);
  EXPECT_EQ(app, nullptr);
  // A block was made, so no 1002; nothing of it is left.
  EXPECT_EQ(host.Count(PLAYERAPPMSG_VIDEO_FM_CLOSED), 0);
  EXPECT_EQ(host.overlaps(), 0);
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
  EXPECT_EQ(ReadLog().find("SetPriorityClass:"), std::string::npos);
}

// An output size far beyond the block: every frame is offered and told, none written.
TEST_F(ExportsTest, HugeOutputSizeSkipsEveryFrame) {
  Handler host;
  PlayerApp* app = orvel_test::ProductLibrary::Built().create_app(
      CommandLine(R"({"videourl":")" + MediaPath("short.mp4") +
                      R"(","output_width":2147483647,"output_height":2147483647})",
                  "{}")
          .c_str(),
      &host);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(host.WaitFor(PLAYERAPPMSG_NOTIFY, "\"onPlayCompleted\""));
  EXPECT_GT(host.Count(PLAYERAPPMSG_VIDEO_FRAME), 10);
  // The block was made and still holds only its first header.
  std::string block_name;
  for (const Message& m : host.Messages()) {
    if (m.code == PLAYERAPPMSG_VIDEO_FM_CREATED) block_name = m.text;
  }
  platform::SharedMemory block;
  ASSERT_EQ(block.Open(block_name, 0), platform::ERROR_SUCCESS);
  uint32_t header[4];
  memcpy(header, block.Data(), sizeof(header));
  EXPECT_EQ(header[0], FM_HEADER_TAG);
  EXPECT_EQ(header[1], 0u);
  EXPECT_EQ(header[2], 0u);
  block.Close();
  app->OnCommand("Stop", "{}");
  orvel_test::ProductLibrary::Built().release_app(&app);
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
}

TEST_F(ExportsTest, ObjectWithoutAVideoSendsReadyAndAtReleaseClosed) {
  Handler host;
  PlayerApp* app = orvel_test::ProductLibrary::Built().create_app("", &host);
  ASSERT_NE(app, nullptr);
  app->OnCommand("Pause", "{}");
  app->OnCommand("Seek", R"({"value":0.5})");
  app->OnCommand("SetSpeed", R"({"speed":2})");
  app->OnCommand("Stop", "{}");  // in-process: nothing to end
  orvel_test::ProductLibrary::Built().release_app(&app);
  EXPECT_EQ(app, nullptr);
  ASSERT_EQ(host.Messages().size(), 2u);
  EXPECT_EQ(host.Messages()[0].code, PLAYERAPPMSG_READY);
  EXPECT_EQ(host.Messages()[1].code, PLAYERAPPMSG_VIDEO_FM_CLOSED);
  orvel_test::ProductLibrary::Built().release_app(&app);  // a null pointer stays null
  EXPECT_EQ(app, nullptr);
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
}

// Objects made within one second each get an event of their own, and releasing one leaves the
// others' in place: a host opening an event by its name gets the one its writer takes.
TEST_F(ExportsTest, EveryObjectHasAnEventNameOfItsOwn) {
  const auto& library = orvel_test::ProductLibrary::Built();
  Handler hosts[3];
  PlayerApp* apps[3] = {};
  // Within one second, where the names once came out equal; retried when the clock ticked.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t start = time(nullptr);
    apps[0] = library.create_app("", &hosts[0]);
    apps[1] = library.create_app("", &hosts[1]);
    if (time(nullptr) == start) break;
    library.release_app(&apps[0]);
    library.release_app(&apps[1]);
  }
  ASSERT_NE(apps[0], nullptr);
  ASSERT_NE(apps[1], nullptr);
  library.release_app(&apps[0]);
  apps[2] = library.create_app("", &hosts[2]);
  ASSERT_NE(apps[2], nullptr);
  std::vector<std::string> names;
  for (Handler& host : hosts) {
    // The last 1000: a retry leaves the messages of the objects it released before.
    const std::vector<Message> messages = host.Messages();
    auto ready = std::find_if(messages.rbegin(), messages.rend(), [](const Message& message) {
      return message.code == PLAYERAPPMSG_READY;
    });
    ASSERT_NE(ready, messages.rend());
    names.push_back(ready->text);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[0], names[2]);
  EXPECT_NE(names[1], names[2]);
  auto exists = [](const std::string& name) {
    return access(("/dev/shm/sem." + name).c_str(), F_OK) == 0;
  };
  EXPECT_FALSE(exists(names[0]));
  EXPECT_TRUE(exists(names[1])) << "the released object removed a name still in use";
  EXPECT_TRUE(exists(names[2]));
  library.release_app(&apps[1]);
  library.release_app(&apps[2]);
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
}

TEST_F(ExportsTest, ReleaseDuringPlaybackStopsItFirst) {
  auto host = std::make_unique<Handler>();
  PlayerApp* app = orvel_test::ProductLibrary::Built().create_app(
      CommandLine(R"({"videourl":")" + MediaPath("long.mp4") + R"("})", "{}").c_str(), host.get());
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(WaitFor([&] { return host->Count(PLAYERAPPMSG_VIDEO_FRAME) >= 5; }, kPlayTimeoutMs));
  orvel_test::ProductLibrary::Built().release_app(&app);
  const size_t at_release = host->Messages().size();
  orvel_test::SleepMs(200);
  // No callback after the release: the handler may go now.
  EXPECT_EQ(host->Messages().size(), at_release);
  host.reset();
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
}

// "Stop" from the handler runs on the player's own thread, which cannot wait for itself: the
// playback still ends there, and the host's later Stop and release from its own thread are clean.
TEST_F(ExportsTest, StopFromTheHandlerEndsThePlayback) {
  Handler host;
  std::atomic<PlayerApp*> app{nullptr};  // set once the create returns; read by the handler
  std::atomic<bool> stopped{false};
  host.on_message = [&](const Message& m) {
    // On the preparation, or (when that came before the create returned) the first progress.
    if (m.code != PLAYERAPPMSG_NOTIFY || (m.text.find("onPlayPrepare") == std::string::npos &&
                                          m.text.find("onPlayProgress") == std::string::npos)) {
      return;
    }
    PlayerApp* current = app.load();
    if (current == nullptr || stopped.exchange(true)) return;
    current->OnCommand("Stop", "{}");
  };
  PlayerApp* made = orvel_test::ProductLibrary::Built().create_app(
      CommandLine(R"({"videourl":")" + MediaPath("long.mp4") + R"("})", "{}").c_str(), &host);
  ASSERT_NE(made, nullptr);
  app = made;
  ASSERT_TRUE(WaitFor([&] { return stopped.load(); }, kPlayTimeoutMs));
  // The video thread leaves its loop, deletes the player and ends, by itself.
  ASSERT_TRUE(WaitFor([&] { return ReadLog().find("VideoThreadEntry End") != std::string::npos; },
                      kPlayTimeoutMs));
  // Only the release may still tell that no block was made (1002).
  auto played = [&] {
    return host.Messages().size() - static_cast<size_t>(host.Count(PLAYERAPPMSG_VIDEO_FM_CLOSED));
  };
  const size_t at_end = played();
  orvel_test::SleepMs(200);
  EXPECT_EQ(played(), at_end) << "playback went on after Stop";
  EXPECT_EQ(host.Count(PLAYERAPPMSG_NOTIFY, "onPlayCompleted"), 0);
  // The host's own Stop and release find the thread ended: nothing is closed or freed twice.
  made->OnCommand("Stop", "{}");
  orvel_test::ProductLibrary::Built().release_app(&made);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(played(), at_end);
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
}

TEST_F(ExportsTest, ReleaseFromTheHandlerOnThePlayersThreadIsRefused) {
  Handler host;
  std::atomic<PlayerApp*> app{nullptr};  // set once the create returns; read by the handler
  std::atomic<bool> tried{false};
  std::atomic<bool> refused{false};
  host.on_message = [&](const Message& m) {
    if (m.code != PLAYERAPPMSG_NOTIFY || m.text.find("onPlayCompleted") == std::string::npos) {
      return;
    }
    PlayerApp* same = app.load();
    if (same == nullptr) return;
    orvel_test::ProductLibrary::Built().release_app(&same);
    refused = same != nullptr;
    tried = true;
  };
  PlayerApp* made = orvel_test::ProductLibrary::Built().create_app(
      CommandLine(R"({"videourl":")" + MediaPath("short.mp4") + R"("})", "{}").c_str(), &host);
  ASSERT_NE(made, nullptr);
  app = made;
  ASSERT_TRUE(WaitFor([&] { return tried.load(); }, kPlayTimeoutMs));
  EXPECT_TRUE(refused);
  // The object is whole: it still takes commands, and the host's own thread releases it.
  made->OnCommand("Seek", R"({"value":0})");
  orvel_test::ProductLibrary::Built().release_app(&made);
  EXPECT_EQ(made, nullptr);
  EXPECT_NE(ReadLog().find("[warn] OrvelVideoPlayerApp-"), std::string::npos);
  EXPECT_EQ(ShmNamesOf(getpid()), std::vector<std::string>{});
}

}  // namespace
