// IPCPipe over real sockets: whole frames from many senders, a full pipe waited for without
// spinning and given up after its bound, the stall that follows until the host reads again, a
// shutdown that ends a waiting send, replies that never wait, and the receive poll (one package
// per call, split frames, the end, the capped buffer).
#include "host/ipc_pipe.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host_test_util.h"
#include "platform/result.h"

namespace {

using platform::ERROR_BROKEN_PIPE;
using platform::ERROR_SUCCESS;

long long ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The player's end as an IPCPipe, the host's end as a blocking pipe.
class IPCPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = orvel_test::UniqueName("orvel_test_ipc_pipe");
    ASSERT_EQ(server_.Listen(name), ERROR_SUCCESS);
    platform::Pipe player;
    ASSERT_EQ(player.Connect(name), ERROR_SUCCESS);
    ASSERT_EQ(player.SetNonBlocking(true), ERROR_SUCCESS);
    ASSERT_EQ(server_.Accept(60000, &host_), ERROR_SUCCESS);
    pipe_ = std::make_unique<IPCPipe>(std::move(player));
  }

  // Reads everything the host end gets until the player's end is shut down.
  std::string ReadToEnd() {
    std::string all;
    char chunk[65536];
    size_t n = 0;
    while (host_.Read(chunk, sizeof(chunk), &n) == ERROR_SUCCESS) all.append(chunk, n);
    return all;
  }

  platform::PipeServer server_;
  platform::Pipe host_;
  std::unique_ptr<IPCPipe> pipe_;
};

TEST_F(IPCPipeTest, FramesFromManySendersArriveWholeAndInOrder) {
  const IPCParam frame_message[] = {IPCParam(1003)};
  ASSERT_EQ(pipe_->SendPackage(frame_message, 1), ERROR_SUCCESS);

  constexpr int kSenders = 4;
  constexpr int kMessages = 300;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMessages; ++i) {
        // Long texts with brackets, so frames need several writes and carry escapes.
        const std::string text =
            std::to_string(s) + ":" + std::to_string(i) + std::string(900, '[');
        const IPCParam message[] = {IPCParam(1006), IPCParam(text)};
        if (pipe_->SendPackage(message, 2) != ERROR_SUCCESS) ++failures;
      }
    });
  }
  std::string received;
  std::thread reader([&] { received = ReadToEnd(); });
  for (auto& t : senders) t.join();
  pipe_->Shutdown();
  reader.join();
  EXPECT_EQ(failures, 0);

  EXPECT_EQ(orvel_test::Hex(received.substr(0, 26)),
            "5B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 EB 03 00 00 5D");
  IPCPackage package;
  ASSERT_TRUE(ParsePackage(&received, &package));
  std::vector<int> next(kSenders, 0);
  while (ParsePackage(&received, &package)) {
    ASSERT_EQ(package.params.size(), 2u);
    ASSERT_EQ(package.params[0].Int(), 1006);
    const std::string& text = package.params[1].String();
    const int s = std::stoi(text);
    ASSERT_EQ(text, std::to_string(s) + ":" + std::to_string(next[s]) + std::string(900, '['));
    ++next[s];
  }
  EXPECT_TRUE(received.empty());
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kMessages) << "sender " << s;
}

TEST_F(IPCPipeTest, AFullPipeIsWaitedForWithoutSpinningAndTheSendResumesWhenTheHostReads) {
  const std::string big(1 << 20, 'v');  // far more than the socket holds
  const IPCParam message[] = {IPCParam(1006), IPCParam(big)};
  std::atomic<uint32_t> result{platform::WAIT_FAILED};
  std::thread sender([&] { result = pipe_->SendPackage(message, 2); });
  orvel_test::SleepMs(300);  // the host is busy for a while: the send waits
  EXPECT_EQ(result, platform::WAIT_FAILED);
  std::string received;
  IPCPackage package;
  ASSERT_TRUE(orvel_test::ReadPackage(&host_, &received, &package));
  sender.join();
  EXPECT_EQ(result, ERROR_SUCCESS);
  ASSERT_EQ(package.params.size(), 2u);
  EXPECT_EQ(package.params[1].String(), big);
}

TEST_F(IPCPipeTest, ASendThatTimesOutStallsThePipeUntilTheHostReadsAgain) {
  const std::string big(1 << 20, 'v');
  const IPCParam message[] = {IPCParam(1006), IPCParam(big)};
  uint32_t result = platform::WAIT_FAILED;
  long long waited_ms = 0;
  long long cpu_ms = 0;
  std::thread sender([&] {
    const long long start = orvel_test::MonotonicMs();
    const long long cpu_start = ThreadCpuMs();
    result = pipe_->SendPackage(message, 2);
    cpu_ms = ThreadCpuMs() - cpu_start;
    waited_ms = orvel_test::MonotonicMs() - start;
  });
  sender.join();
  EXPECT_EQ(result, platform::ERROR_SEM_TIMEOUT);
  EXPECT_GE(waited_ms, kIPCSendStallMs - 10);
  // Spinning on zero-byte writes would use the whole wait; waiting for room uses next to none.
  EXPECT_LT(cpu_ms, 250) << "over " << waited_ms << " ms";

  // Stalled: later sends find no room and fail at once, counted, rather than each waiting for
  // the bound again.
  const IPCParam frame[] = {IPCParam(1003)};
  const long long stalled_from = orvel_test::MonotonicMs();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pipe_->SendPackage(frame, 1), platform::ERROR_SEM_TIMEOUT);
  EXPECT_LT(orvel_test::MonotonicMs() - stalled_from, kIPCSendStallMs);
  EXPECT_EQ(pipe_->StalledSends(), 10u);

  // The host reads again: the next send goes out, and its package is the next the host takes
  // (the frame the time-out cut short is dropped at its "[").
  std::string received;
  size_t available = 0;
  while (host_.Peek(&available) == ERROR_SUCCESS && available > 0) {
    char chunk[65536];
    size_t n = 0;
    ASSERT_EQ(host_.Read(chunk, sizeof(chunk), &n), ERROR_SUCCESS);
    received.append(chunk, n);
  }
  EXPECT_GT(received.size(), 0u);
  const IPCParam note[] = {IPCParam(1006), IPCParam(std::string("again"))};
  ASSERT_EQ(pipe_->SendPackage(note, 2), ERROR_SUCCESS);
  IPCPackage package;
  ASSERT_TRUE(orvel_test::ReadPackage(&host_, &received, &package));
  ASSERT_EQ(package.params.size(), 2u);
  EXPECT_EQ(package.params[1].String(), "again");
  EXPECT_EQ(pipe_->StalledSends(), 10u);

  // No longer stalled: a send waits for room again, and a shutdown ends that wait at once, not
  // at the bound.
  std::atomic<uint32_t> waiting{platform::WAIT_FAILED};
  std::thread again([&] { waiting = pipe_->SendPackage(message, 2); });
  orvel_test::SleepMs(50);
  pipe_->Shutdown();
  again.join();
  EXPECT_EQ(waiting, ERROR_BROKEN_PIPE);
}

TEST_F(IPCPipeTest, RepliesNeverWaitAndThoseWrittenStayWhole) {
  uint32_t result = ERROR_SUCCESS;
  int written = 0;
  while (written < 1000000) {
    result = pipe_->SendReply(IPCParam(0));  // the host reads none of them
    if (result != ERROR_SUCCESS) break;
    ++written;
  }
  EXPECT_EQ(result, platform::ERROR_NO_DATA);
  ASSERT_GT(written, 0);

  pipe_->Shutdown();
  const std::string received = ReadToEnd();
  const std::string reply = orvel_test::Bytes("5B 01 00 00 00 00 00 00 00 5D");
  ASSERT_EQ(received.size(), reply.size() * written);
  for (int i = 0; i < written; ++i) {
    ASSERT_EQ(received.compare(reply.size() * i, reply.size(), reply), 0) << "reply " << i;
  }
}

TEST_F(IPCPipeTest, ReceivesOnePackagePerCallSplitFramesAndThenTheEnd) {
  const std::string first = orvel_test::CommandFrame("Pause", "{}");
  const std::string second = orvel_test::CommandFrame("Resume", "{}");
  ASSERT_TRUE(orvel_test::WriteAll(&host_, first + second));
  IPCPackage package;
  ASSERT_EQ(pipe_->RecvPackage(&package), ERROR_SUCCESS);
  EXPECT_EQ(package.params.at(1).String(), "Pause");
  EXPECT_EQ(pipe_->BufferedBytes(), second.size());  // taken before the pipe is read again
  IPCPackage next;
  ASSERT_EQ(pipe_->RecvPackage(&next), ERROR_SUCCESS);
  EXPECT_EQ(next.params.at(1).String(), "Resume");

  // A frame that arrives in pieces is taken once its "]" has come.
  const std::string split = orvel_test::CommandFrame("Seek", "{\"value\":0.25}");
  std::thread writer([&] {
    for (const char c : split) {
      orvel_test::WriteAll(&host_, std::string(1, c));
      orvel_test::SleepMs(1);
    }
    host_.Close();  // the host goes after its last frame
  });
  IPCPackage seek;
  ASSERT_EQ(pipe_->RecvPackage(&seek), ERROR_SUCCESS);
  EXPECT_EQ(seek.params.at(2).String(), "{\"value\":0.25}");
  writer.join();
  IPCPackage none;
  EXPECT_EQ(pipe_->RecvPackage(&none), ERROR_BROKEN_PIPE);
}

TEST_F(IPCPipeTest, AFrameThatNeverClosesIsCappedAndTheNextFrameIsTaken) {
  // Uncapped, the buffer would keep all 300 KiB and its "]" would close them into a package of
  // its own; capped, they are dropped as they come and that "]" is a stray byte.
  std::thread writer([&] {
    orvel_test::WriteAll(&host_, "[" + std::string(300 * 1024, 'a'));
    orvel_test::WriteAll(&host_, "]" + orvel_test::CommandFrame("Stop", ""));
  });
  IPCPackage package;
  ASSERT_EQ(pipe_->RecvPackage(&package), ERROR_SUCCESS);
  writer.join();
  ASSERT_EQ(package.params.size(), 3u);
  EXPECT_EQ(package.params[1].String(), "Stop");
  EXPECT_EQ(pipe_->BufferedBytes(), 0u);

  // A closed pipe ends the poll with the invalid handle.
  pipe_->Close();
  IPCPackage none;
  EXPECT_EQ(pipe_->RecvPackage(&none), platform::ERROR_INVALID_HANDLE);
}

}  // namespace
