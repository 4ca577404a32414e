// PlayerAppIPC: which packages become commands, Detach, the bytes of its messages; then the link
// in a child process against a host in this one: commands in order with their replies beside
// notifications from another thread, Stop, the host going away, a host that stops reading S, and
// one that asks for replies and never reads them.
#include "host/player_app_ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_test_util.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/result.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using platform::ERROR_SUCCESS;

using orvel_test::ReadText;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

constexpr char16_t kEventName[] = u"KESTRUNE_ORVEL_QUENLO_VIDEO_FM_EVENT_TEST";

// The host's side: listens on S and C, accepts one connection on each and stops listening.
class TestHost {
 public:
  TestHost() : suffix_(orvel_test::UniqueName("link")) {
    listening_ = s_server_.Listen("ORVEL_IPC_PIPE_S_" + suffix_) == ERROR_SUCCESS &&
                 c_server_.Listen("ORVEL_IPC_PIPE_C_" + suffix_) == ERROR_SUCCESS;
  }
  bool listening() const { return listening_; }
  const std::string& suffix() const { return suffix_; }

  bool Accept() {
    const bool ok = s_server_.Accept(60000, &s) == ERROR_SUCCESS &&
                    c_server_.Accept(60000, &c) == ERROR_SUCCESS;
    s_server_.Close();
    c_server_.Close();
    return ok;
  }

  platform::Pipe s;
  platform::Pipe c;

 private:
  const std::string suffix_;
  platform::PipeServer s_server_;
  platform::PipeServer c_server_;
  bool listening_ = false;
};

// Collects every package the player sends on S, on a thread of its own, until the end.
class SReader {
 public:
  explicit SReader(platform::Pipe* s) : thread_([this, s] { Run(s); }) {}
  ~SReader() { thread_.join(); }
  SReader(const SReader&) = delete;
  SReader& operator=(const SReader&) = delete;

  // The texts of the 1006 messages so far; `*first` gets the first package's code.
  std::vector<std::string> Notifications(int* first = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first != nullptr) *first = first_code_;
    return texts_;
  }
  bool WaitForNotifications(size_t count, int timeout_ms = 60000) {
    return orvel_test::WaitFor([&] { return Notifications().size() >= count; }, timeout_ms);
  }
  bool ended() const { return ended_; }
  bool ok() const { return ok_; }

 private:
  void Run(platform::Pipe* s) {
    std::string buffer;
    char chunk[65536];
    size_t n = 0;
    while (s->Read(chunk, sizeof(chunk), &n) == ERROR_SUCCESS) {
      buffer.append(chunk, n);
      IPCPackage package;
      while (ParsePackage(&buffer, &package)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (package.params.empty() || package.header.flags != 0) ok_ = false;
        const int code = package.params.empty() ? -1 : package.params[0].Int();
        if (first_code_ == 0) first_code_ = code;
        if (code == PLAYERAPPMSG_READY && package.params.at(1).WString() != kEventName) ok_ = false;
        if (code == PLAYERAPPMSG_NOTIFY) texts_.push_back(package.params.at(1).String());
        package = IPCPackage();
      }
    }
    ended_ = true;
  }

  std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
  int first_code_ = 0;              // guarded by mutex_
  std::atomic<bool> ok_{true};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// ---- The player's side, in a child process -----------------------------------------------------

std::string g_exit_marker;  // set before the link starts

void WriteExitMarker() {
  platform::File file;
  if (file.Open(g_exit_marker, platform::File::kWriteTruncate) == ERROR_SUCCESS) {
    file.Write("exit hook", 9);
  }
}

// The application's stand-in: each command comes back as a 1006 "<name> <json>"; "Stop" first
// waits for the sending thread, as the application waits for its video thread.
class EchoApp : public IPlayerCommandHandler {
 public:
  void OnCommand(const std::string& name, const std::string& json) override {
    if (name == "Stop") {
      sending_ = false;
      if (sender_.joinable()) sender_.join();
      stop_ = true;
      return;
    }
    const IPCParam echo[] = {IPCParam(PLAYERAPPMSG_NOTIFY), IPCParam(name + " " + json)};
    link_->Invoke(echo, 2);
  }

  PlayerAppIPC* link_ = nullptr;
  std::thread sender_;               // made before the receive thread starts
  std::atomic<bool> sending_{true};  // cleared by "Stop"
  std::atomic<bool> stop_{false};    // set by "Stop", read by the main thread
};

// args: suffix, exit-marker path, what the sending thread does: "notify" (500 numbered 1006),
// "flood" (1003 until Stop) or "none".
ORVEL_CHILD_ROLE(LinkPlayer) {
  g_exit_marker = args.at(1);
  platform::SetExitHook(&WriteExitMarker);
  EchoApp app;
  PlayerAppIPC link(Wide(args.at(0)), &app, false);
  app.link_ = &link;
  const IPCParam ready[] = {IPCParam(PLAYERAPPMSG_READY), IPCParam(std::u16string(kEventName))};
  link.Invoke(ready, 2);
  const std::string mode = args.at(2);
  if (mode == "notify") {
    app.sender_ = std::thread([&] {
      for (int i = 0; i < 500 && app.sending_; ++i) {
        const IPCParam note[] = {IPCParam(PLAYERAPPMSG_NOTIFY), IPCParam("n" + std::to_string(i))};
        link.Invoke(note, 2);
      }
    });
  } else if (mode == "flood") {
    app.sender_ = std::thread([&] {
      const IPCParam frame[] = {IPCParam(PLAYERAPPMSG_VIDEO_FRAME)};
      while (app.sending_) link.Invoke(frame, 1);
    });
  }
  if (link.Start() != 0) return 255;
  link.WaitConnected();
  while (!app.stop_) orvel_test::SleepMs(5);
  link.Detach();
  link.Close();  // the receive thread ends the process (exit code 0) while this waits
  return 3;
}

class PlayerAppIPCProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.listening()); }

  void StartPlayer(const std::string& mode) {
    ASSERT_TRUE(player_.Start("LinkPlayer", {host_.suffix(), marker_, mode}));
    ASSERT_TRUE(host_.Accept());
  }
  void ExpectExitZeroWithTheHook(int timeout_ms = 60000) {
    int code = -1;
    ASSERT_TRUE(player_.Wait(timeout_ms, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadText(marker_), "exit hook");
  }

  orvel_test::TempFolder folder_;
  const std::string marker_ = folder_.Path("exit-marker");
  TestHost host_;
  orvel_test::ChildProcess player_;
};

TEST_F(PlayerAppIPCProcessTest, CommandsRunInOrderWithRepliesBesideNotificationsThenStop) {
  StartPlayer("notify");
  SReader reader(&host_.s);

  // Commands with every flag, written in pieces that cut frames anywhere.
  std::string stream;
  std::vector<std::string> echoes;
  int replies = 0;
  for (int i = 0; i < 200; ++i) {
    const uint32_t flags = i % 3 == 0 ? 0 : i % 3 == 1 ? IPC_FLAG_REPLY : IPC_FLAG_NOTIFY;
    const std::string json = "{\"value\":" + std::to_string(i) + ",\"s\":\"[\\\\]\"}";
    stream += orvel_test::CommandFrame("Seek", json, flags);
    if (flags != IPC_FLAG_NOTIFY) echoes.push_back("Seek " + json);
    if (flags == IPC_FLAG_REPLY) ++replies;
  }
  for (size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece * 3 % 97 + 1) {
    ASSERT_TRUE(orvel_test::WriteAll(&host_.c, stream.substr(at, piece)));
  }

  ASSERT_TRUE(reader.WaitForNotifications(500 + echoes.size()));
  int first = 0;
  std::vector<std::string> got_echoes;
  int next_note = 0;
  for (const std::string& text : reader.Notifications(&first)) {
    if (text[0] == 'n') {
      EXPECT_EQ(text, "n" + std::to_string(next_note++));
    } else {
      got_echoes.push_back(text);
    }
  }
  EXPECT_EQ(first, PLAYERAPPMSG_READY);
  EXPECT_EQ(next_note, 500);
  EXPECT_EQ(got_echoes, echoes);
  EXPECT_TRUE(reader.ok());

  std::string reply_bytes;
  IPCPackage reply;
  for (int i = 0; i < replies; ++i) {
    ASSERT_TRUE(orvel_test::ReadPackage(&host_.c, &reply_bytes, &reply)) << "reply " << i;
    EXPECT_EQ(orvel_test::Hex(reply.payload), "01 00 00 00 00 00 00 00");
  }

  // Stop: the player closes both pipes and its receive thread ends the process with 0.
  ASSERT_TRUE(orvel_test::WriteAll(&host_.c, orvel_test::CommandFrame("Stop", "")));
  ExpectExitZeroWithTheHook();
  EXPECT_TRUE(orvel_test::WaitForEnd(&host_.c));
  EXPECT_TRUE(reply_bytes.empty());
  EXPECT_TRUE(orvel_test::WaitFor([&] { return reader.ended(); }));
}

TEST_F(PlayerAppIPCProcessTest, TheHostGoingAwayEndsThePlayerWithinASecond) {
  StartPlayer("none");
  SReader reader(&host_.s);
  ASSERT_TRUE(orvel_test::WaitFor([&] {
    int first = 0;
    reader.Notifications(&first);
    return first == PLAYERAPPMSG_READY;
  }));
  // Only the command pipe counts: the host closes it and keeps S open.
  host_.c.Close();
  int code = -1;
  ASSERT_TRUE(player_.Wait(1000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadText(marker_), "exit hook");
  EXPECT_TRUE(orvel_test::WaitFor([&] { return reader.ended(); }));
}

TEST_F(PlayerAppIPCProcessTest, AHostThatStopsReadingSCannotHangStop) {
  StartPlayer("flood");
  // The host never reads S: the sending thread waits for room, and "Stop", which waits for that
  // thread, still ends once the send gives up.
  orvel_test::SleepMs(200);
  ASSERT_TRUE(orvel_test::WriteAll(&host_.c, orvel_test::CommandFrame("Stop", "")));
  ExpectExitZeroWithTheHook(kIPCSendStallMs * 6);
}

TEST_F(PlayerAppIPCProcessTest, AHostThatNeverReadsItsRepliesStillHasItsCommandsRun) {
  StartPlayer("none");
  SReader reader(&host_.s);
  constexpr int kCommands = 3000;  // far more replies than the pipe holds
  std::string stream;
  for (int i = 0; i < kCommands; ++i) {
    stream += orvel_test::CommandFrame("SetVolume", std::to_string(i), IPC_FLAG_REPLY);
  }
  ASSERT_TRUE(orvel_test::WriteAll(&host_.c, stream));
  ASSERT_TRUE(reader.WaitForNotifications(kCommands));
  const std::vector<std::string> texts = reader.Notifications();
  for (int i = 0; i < kCommands; ++i) ASSERT_EQ(texts[i], "SetVolume " + std::to_string(i));

  // What did go out on C is whole reply frames; the rest were dropped.
  ASSERT_TRUE(orvel_test::WriteAll(&host_.c, orvel_test::CommandFrame("Stop", "")));
  ExpectExitZeroWithTheHook();
  std::string replies;
  char chunk[65536];
  size_t n = 0;
  while (host_.c.Read(chunk, sizeof(chunk), &n) == ERROR_SUCCESS) replies.append(chunk, n);
  const std::string reply = orvel_test::Bytes("5B 01 00 00 00 00 00 00 00 5D");
  ASSERT_EQ(replies.size() % reply.size(), 0u);
  const size_t written = replies.size() / reply.size();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, static_cast<size_t>(kCommands));
  for (size_t i = 0; i < written; ++i) {
    ASSERT_EQ(replies.compare(i * reply.size(), reply.size(), reply), 0) << "reply " << i;
  }
}

// ---- In this process (dllMode: a closed link does not end the process) ------------------------

class RecordingApp : public IPlayerCommandHandler {
 public:
  void OnCommand(const std::string& name, const std::string& json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(name + "|" + json);
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> commands_;  // guarded by mutex_
};

class PlayerAppIPCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.listening());
    link_ = std::make_unique<PlayerAppIPC>(Wide(host_.suffix()), &app_, true);
    ASSERT_TRUE(host_.Accept());
    ASSERT_EQ(link_->Start(), ERROR_SUCCESS);
    link_->WaitConnected();
  }

  // Sends `frame`, then a marker command, and returns the commands that arrived before it.
  std::vector<std::string> CommandsFrom(const std::string& frame) {
    const size_t before = app_.Commands().size();
    const std::string mark = "mark" + std::to_string(marks_++);
    EXPECT_TRUE(orvel_test::WriteAll(&host_.c, frame + orvel_test::CommandFrame(mark, "")));
    EXPECT_TRUE(orvel_test::WaitFor([&] {
      const auto commands = app_.Commands();
      return !commands.empty() && commands.back() == mark + "|";
    }));
    std::vector<std::string> commands = app_.Commands();
    return std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(before),
                                    commands.end() - 1);
  }

  int marks_ = 0;
  TestHost host_;
  RecordingApp app_;
  std::unique_ptr<PlayerAppIPC> link_;
};

TEST_F(PlayerAppIPCTest, OnlyMessage1004BecomesACommand) {
  using V = std::vector<IPCParam>;
  struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> commands;
  };
  // Without a header the 1004 stands where the header belongs and is lost.
  std::string no_header_payload;
  IPCParam(1004).Serialize(&no_header_payload);
  IPCParam(std::string("Pause")).Serialize(&no_header_payload);
  std::string no_header;
  AppendFrame(no_header_payload, &no_header);
  const Case cases[] = {
      {"name and JSON",
       orvel_test::CommandFrame("Seek", "{\"value\":0.5}"),
       {"Seek|{\"value\":0.5}"}},
      {"name only",
       orvel_test::HostFrame(0, V{IPCParam(1004), IPCParam(std::string("Pause"))}),
       {"Pause|"}},
      {"values of other types",
       orvel_test::HostFrame(0, V{IPCParam(1004), IPCParam(5), IPCParam(std::u16string(u"{}"))}),
       {"|"}},
      {"code only", orvel_test::HostFrame(0, V{IPCParam(1004)}), {"|"}},
      {"another code", orvel_test::HostFrame(0, V{IPCParam(1000), IPCParam(std::string("x"))}), {}},
      {"code as a text", orvel_test::HostFrame(0, V{IPCParam(std::string("1004"))}), {}},
      {"no values", orvel_test::HostFrame(0, V{}), {}},
      {"no header", no_header, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(CommandsFrom(test.frame), test.commands);
  }
}

TEST_F(PlayerAppIPCTest, DetachedCommandsAreDroppedButStillAnswered) {
  EXPECT_EQ(CommandsFrom(orvel_test::CommandFrame("Pause", "")),
            std::vector<std::string>{"Pause|"});
  link_->Detach();
  ASSERT_TRUE(orvel_test::WriteAll(&host_.c, orvel_test::CommandFrame("Resume", "", 1)));
  std::string buffer;
  IPCPackage reply;
  ASSERT_TRUE(orvel_test::ReadPackage(&host_.c, &buffer, &reply));
  EXPECT_EQ(orvel_test::Hex(reply.payload), "01 00 00 00 00 00 00 00");
  EXPECT_EQ(app_.Commands(), (std::vector<std::string>{"Pause|", "mark0|"}));
}

TEST_F(PlayerAppIPCTest, SendsEachMessageAsOneFrameAndCloseEndsBothPipes) {
  const IPCParam ready[] = {IPCParam(PLAYERAPPMSG_READY), IPCParam(std::u16string(u"A\u20AC"))};
  link_->Invoke(ready, 2);
  const IPCParam created[] = {IPCParam(PLAYERAPPMSG_VIDEO_FM_CREATED),
                              IPCParam(std::u16string(u"M")), IPCParam(0), IPCParam(0)};
  link_->Invoke(created, 4);
  link_->Close();
  std::string all;
  char chunk[4096];
  size_t n = 0;
  while (host_.s.Read(chunk, sizeof(chunk), &n) == ERROR_SUCCESS) all.append(chunk, n);
  const std::string header = "5B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
  EXPECT_EQ(orvel_test::Hex(all),
            header + "01 00 00 00 E8 03 00 00 04 00 00 00 02 00 00 00 41 00 AC 20 5D " + header +
                "01 00 00 00 E9 03 00 00 04 00 00 00 01 00 00 00 4D 00 01 00 00 00 00 00 00 00 "
                "01 00 00 00 00 00 00 00 5D");
  EXPECT_TRUE(orvel_test::WaitForEnd(&host_.c));
  link_->Invoke(ready, 2);  // after Close: fails quietly
  link_->Close();           // and a second Close does nothing
}

}  // namespace
