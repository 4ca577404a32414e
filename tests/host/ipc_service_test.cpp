// IPCService against a host in this process: both pipes or neither (missing pipes, suffixes that
// are refused), the dispatch by header flags with the reply frame on the command pipe, and the
// ends of the receive thread (Close, and a host that goes away).
#include "host/ipc_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host_test_util.h"
#include "platform/result.h"

namespace {

using platform::ERROR_SUCCESS;

// A service that records what its receive thread dispatches. OnInvoke leaves 7 as the reply.
class RecordingService : public IPCService {
 public:
  using IPCService::IPCService;
  ~RecordingService() override { ClosePipes(); }

  int OnInvoke(unsigned cmd, std::vector<IPCParam>* params, IPCParam* reply) override {
    if (reply != nullptr) *reply = IPCParam(7);
    Record((reply != nullptr ? "invoke+reply " : "invoke ") + Describe(cmd, *params));
    return 0;
  }
  int OnNotify(unsigned cmd, std::vector<IPCParam>* params) override {
    Record("notify " + Describe(cmd, *params));
    return 0;
  }
  void OnConnected() override { Record("connected"); }
  void OnClosed() override { Record("closed"); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool WaitForEvents(size_t count) {
    return orvel_test::WaitFor([&] { return Events().size() >= count; });
  }

 private:
  static std::string Describe(unsigned cmd, const std::vector<IPCParam>& params) {
    std::string text = std::to_string(cmd);
    for (const IPCParam& value : params) {
      text += value.type() == IPCPARAM_STRING ? " " + value.String()
                                              : " " + std::to_string(value.Int());
    }
    return text;
  }
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

// The host's side: listening on S and C for one suffix, accepting one connection on each.
class IPCServiceTest : public ::testing::Test {
 protected:
  void Listen(const std::string& suffix) {
    ASSERT_EQ(s_server_.Listen("ORVEL_IPC_PIPE_S_" + suffix), ERROR_SUCCESS);
    ASSERT_EQ(c_server_.Listen("ORVEL_IPC_PIPE_C_" + suffix), ERROR_SUCCESS);
  }
  void Accept() {
    ASSERT_EQ(s_server_.Accept(60000, &s_), ERROR_SUCCESS);
    ASSERT_EQ(c_server_.Accept(60000, &c_), ERROR_SUCCESS);
  }
  static std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }

  const std::string suffix_ = orvel_test::UniqueName("svc");
  platform::PipeServer s_server_;
  platform::PipeServer c_server_;
  platform::Pipe s_;
  platform::Pipe c_;
};

TEST_F(IPCServiceTest, KeepsBothPipesOrNeither) {
  struct Case {
    const char* name;
    bool s, c;
  };
  for (const Case& test :
       {Case{"only S", true, false}, Case{"only C", false, true}, Case{"neither", false, false}}) {
    SCOPED_TRACE(test.name);
    const std::string suffix = orvel_test::UniqueName("half");
    platform::PipeServer s_server;
    platform::PipeServer c_server;
    if (test.s) {
      ASSERT_EQ(s_server.Listen("ORVEL_IPC_PIPE_S_" + suffix), ERROR_SUCCESS);
    }
    if (test.c) {
      ASSERT_EQ(c_server.Listen("ORVEL_IPC_PIPE_C_" + suffix), ERROR_SUCCESS);
    }
    RecordingService service(Wide(suffix));
    EXPECT_EQ(service.StartRecvThread(), IPC_ERROR_NOT_CONNECTED);
    // The pipe that did open was closed again before anything was sent on it.
    platform::PipeServer& opened = test.s ? s_server : c_server;
    if (test.s || test.c) {
      platform::Pipe end;
      ASSERT_EQ(opened.Accept(60000, &end), ERROR_SUCCESS);
      char byte;
      size_t n = 0;
      EXPECT_EQ(end.Read(&byte, 1, &n), platform::ERROR_BROKEN_PIPE);
    }
    EXPECT_NE(service.Send(nullptr, 0), ERROR_SUCCESS);
  }
}

TEST_F(IPCServiceTest, RefusesSuffixesThatNameAFolderOrDoNotFit) {
  // "a/b" and "a\b" would land on the socket of "a_b": the service must not connect there.
  const std::string base = orvel_test::UniqueName("sep");
  Listen(base + "_x");
  for (const std::string& suffix :
       {base + "/x", base + "\\x", std::string(200, 'y'), std::string()}) {
    SCOPED_TRACE(suffix);
    RecordingService service(Wide(suffix));
    EXPECT_EQ(service.StartRecvThread(), IPC_ERROR_NOT_CONNECTED);
  }
  platform::Pipe none;
  EXPECT_EQ(s_server_.Accept(0, &none), platform::ERROR_SEM_TIMEOUT);
  EXPECT_EQ(c_server_.Accept(0, &none), platform::ERROR_SEM_TIMEOUT);
}

TEST_F(IPCServiceTest, DispatchesByFlagsAndRepliesOnTheCommandPipe) {
  Listen(suffix_);
  RecordingService service(Wide(suffix_));
  Accept();
  ASSERT_EQ(service.StartRecvThread(), ERROR_SUCCESS);

  auto frame = [](uint32_t cmd, uint32_t flags, const std::string& text) {
    std::string out;
    const IPCParam values[] = {IPCParam(1004), IPCParam(text)};
    AppendFrame(SerializePackage({0, cmd, flags}, values, 2), &out);
    return out;
  };
  // Written in one piece: each is dispatched in order, with no read between.
  ASSERT_TRUE(orvel_test::WriteAll(&c_, frame(42, 0, "plain") + frame(43, IPC_FLAG_REPLY, "reply") +
                                            frame(44, IPC_FLAG_NOTIFY, "notify") +
                                            frame(45, IPC_FLAG_NOTIFY | IPC_FLAG_REPLY, "both") +
                                            frame(46, IPC_FLAG_REPLY, "last")));
  ASSERT_TRUE(service.WaitForEvents(6));
  EXPECT_EQ(service.Events(),
            (std::vector<std::string>{"connected", "invoke 42 1004 plain",
                                      "invoke+reply 43 1004 reply", "notify 44 1004 notify",
                                      "notify 45 1004 both", "invoke+reply 46 1004 last"}));

  // Two replies, each the value OnInvoke left, and nothing for the others.
  std::string replies;
  IPCPackage package;
  ASSERT_TRUE(orvel_test::ReadPackage(&c_, &replies, &package));
  EXPECT_EQ(orvel_test::Hex(package.payload), "01 00 00 00 07 00 00 00");
  ASSERT_TRUE(orvel_test::ReadPackage(&c_, &replies, &package));
  EXPECT_EQ(orvel_test::Hex(package.payload), "01 00 00 00 07 00 00 00");
  service.ClosePipes();
  EXPECT_TRUE(orvel_test::WaitForEnd(&c_));
  EXPECT_TRUE(replies.empty());
}

TEST_F(IPCServiceTest, TheReceiveThreadEndsThroughOnClosed) {
  // Close: the host reads the end on both pipes, and later sends fail.
  {
    Listen(suffix_);
    RecordingService service(Wide(suffix_));
    Accept();
    ASSERT_EQ(service.StartRecvThread(), ERROR_SUCCESS);
    const IPCParam ready[] = {IPCParam(1000), IPCParam(std::u16string(u"event"))};
    ASSERT_EQ(service.Send(ready, 2), ERROR_SUCCESS);
    ASSERT_TRUE(service.WaitForEvents(1));
    service.ClosePipes();
    EXPECT_EQ(service.Events(), (std::vector<std::string>{"connected", "closed"}));
    std::string buffer;
    IPCPackage package;
    ASSERT_TRUE(orvel_test::ReadPackage(&s_, &buffer, &package));  // sent before the close
    EXPECT_EQ(package.params.at(1).WString(), u"event");
    EXPECT_TRUE(orvel_test::WaitForEnd(&s_));
    EXPECT_TRUE(orvel_test::WaitForEnd(&c_));
    EXPECT_EQ(service.Send(ready, 2), platform::ERROR_INVALID_HANDLE);
  }
  // The host goes: the thread ends on its own, without a Close.
  const std::string suffix = orvel_test::UniqueName("gone");
  s_server_.Close();
  c_server_.Close();
  Listen(suffix);
  RecordingService service(Wide(suffix));
  Accept();
  ASSERT_EQ(service.StartRecvThread(), ERROR_SUCCESS);
  ASSERT_TRUE(orvel_test::WriteAll(&c_, orvel_test::CommandFrame("Pause", "")));
  c_.Close();
  ASSERT_TRUE(service.WaitForEvents(3));
  EXPECT_EQ(service.Events(),
            (std::vector<std::string>{"connected", "invoke 0 1004 Pause ", "closed"}));
}

}  // namespace
