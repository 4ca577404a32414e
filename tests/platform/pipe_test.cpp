// Pipes between two real processes: large frames through partial non-blocking writes, a peer
// that goes away (broken pipe, no SIGPIPE), names and time-outs.
#include "platform/pipe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/result.h"
#include "support/child_process.h"

namespace platform {
namespace {

constexpr size_t kFrameSize = 3 * 1024 * 1024 + 17;  // far beyond a socket's buffer
constexpr int kFrames = 6;

uint8_t PatternByte(int frame, size_t at) {
  return static_cast<uint8_t>(frame * 31 + at * 7 + (at >> 13));
}

bool ReadExactly(Pipe* pipe, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < size) {
    size_t n = 0;
    if (pipe->Read(p + got, size - got, &n) != ERROR_SUCCESS) return false;
    got += n;
  }
  return true;
}

// Connects, then echoes each frame (a u32 length, then the bytes) with blocking writes until a
// frame of length 0 comes; then closes its end and exits.
ORVEL_CHILD_ROLE(PipeEcho) {
  Pipe pipe;
  if (pipe.Connect(args.at(0)) != ERROR_SUCCESS) return 10;
  std::vector<uint8_t> frame;
  for (;;) {
    uint32_t length = 0;
    if (!ReadExactly(&pipe, &length, sizeof(length))) return 11;
    if (length == 0) return 0;
    frame.resize(length);
    if (!ReadExactly(&pipe, frame.data(), length)) return 12;
    size_t written = 0;
    if (pipe.Write(&length, sizeof(length), &written) != ERROR_SUCCESS || written != 4) return 13;
    if (pipe.Write(frame.data(), length, &written) != ERROR_SUCCESS || written != length) return 14;
  }
}

// Writes without blocking until the pipe takes no more; the bytes written.
size_t FillPipe(Pipe* pipe) {
  std::vector<char> chunk(64 * 1024, 'f');
  size_t total = 0;
  size_t n = 0;
  do {
    if (pipe->Write(chunk.data(), chunk.size(), &n) != ERROR_SUCCESS) return total;
    total += n;
  } while (n > 0 && total < (64u << 20));
  return total;
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_DFL); }  // a stray SIGPIPE would end the test
  const std::string name_ = orvel_test::UniqueName("orvel_test_pipe");
};

TEST_F(PipeTest, LargeFramesCrossPartialWritesAndAClosedPeerIsABrokenPipe) {
  PipeServer server;
  ASSERT_EQ(server.Listen("\\\\.\\pipe\\" + name_), ERROR_SUCCESS);
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("PipeEcho", {name_}));
  Pipe pipe;
  ASSERT_EQ(server.Accept(60000, &pipe), ERROR_SUCCESS);
  ASSERT_EQ(pipe.SetNonBlocking(true), ERROR_SUCCESS);

  // The writer sends with non-blocking writes, so each one takes only what fits.
  int partial_writes = 0;
  bool write_failed = false;
  std::thread writer([&] {
    std::vector<uint8_t> out(4 + kFrameSize);
    auto send_all = [&](const uint8_t* data, size_t size) {
      size_t sent = 0;
      while (sent < size) {
        size_t n = 0;
        if (pipe.Write(data + sent, size - sent, &n) != ERROR_SUCCESS) return false;
        if (n < size - sent) ++partial_writes;
        if (n == 0) orvel_test::SleepMs(1);
        sent += n;
      }
      return true;
    };
    for (int f = 0; f < kFrames; ++f) {
      const uint32_t length = static_cast<uint32_t>(kFrameSize);
      std::memcpy(out.data(), &length, 4);
      for (size_t i = 0; i < kFrameSize; ++i) out[4 + i] = PatternByte(f, i);
      if (!send_all(out.data(), out.size())) write_failed = true;
    }
    const uint32_t end = 0;
    if (!send_all(reinterpret_cast<const uint8_t*>(&end), 4)) write_failed = true;
  });

  // The reader polls with Peek, as the pipe link's receive thread does.
  std::vector<uint8_t> in;
  size_t expected_total = kFrames * (4 + kFrameSize);
  in.reserve(expected_total);
  uint32_t last = ERROR_SUCCESS;
  std::vector<uint8_t> buffer(256 * 1024);
  const long long deadline = orvel_test::MonotonicMs() + 120000;
  while (in.size() < expected_total && orvel_test::MonotonicMs() < deadline) {
    size_t available = 0;
    last = pipe.Peek(&available);
    if (last != ERROR_SUCCESS) break;
    size_t n = 0;
    last = pipe.Read(buffer.data(),
                     available == 0 ? buffer.size() : std::min(available, buffer.size()), &n);
    if (last == ERROR_NO_DATA) {
      // Non-blocking: nothing came since the Peek.
      orvel_test::SleepMs(1);
      continue;
    }
    if (last != ERROR_SUCCESS) break;
    in.insert(in.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  writer.join();
  ASSERT_EQ(last, ERROR_SUCCESS);
  EXPECT_FALSE(write_failed);
  EXPECT_GT(partial_writes, 0);
  ASSERT_EQ(in.size(), expected_total);
  for (int f = 0; f < kFrames; ++f) {
    const uint8_t* frame = in.data() + f * (4 + kFrameSize);
    uint32_t length = 0;
    std::memcpy(&length, frame, 4);
    ASSERT_EQ(length, kFrameSize) << "frame " << f;
    for (size_t i = 0; i < kFrameSize; ++i) {
      ASSERT_EQ(frame[4 + i], PatternByte(f, i)) << "frame " << f << " byte " << i;
    }
  }

  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
  size_t available = 99;
  EXPECT_EQ(pipe.Peek(&available), ERROR_BROKEN_PIPE);
  EXPECT_EQ(available, 0u);
  size_t n = 0;
  EXPECT_EQ(pipe.Read(buffer.data(), buffer.size(), &n), ERROR_BROKEN_PIPE);
  uint32_t write_result = ERROR_SUCCESS;
  for (int i = 0; i < 3 && write_result == ERROR_SUCCESS; ++i) {  // still alive: no SIGPIPE
    write_result = pipe.Write(buffer.data(), buffer.size(), &n);
  }
  EXPECT_EQ(write_result, ERROR_BROKEN_PIPE);
  ASSERT_EQ(pipe.SetNonBlocking(false), ERROR_SUCCESS);
  EXPECT_EQ(pipe.Read(buffer.data(), buffer.size(), &n), ERROR_BROKEN_PIPE);
  EXPECT_EQ(pipe.Write(buffer.data(), 1, &n), ERROR_BROKEN_PIPE);
}

TEST_F(PipeTest, BlockingPeerThatClosesMidReadGivesBrokenPipe) {
  PipeServer server;
  ASSERT_EQ(server.Listen(name_), ERROR_SUCCESS);
  Pipe client;
  ASSERT_EQ(client.Connect(name_), ERROR_SUCCESS);
  Pipe host;
  ASSERT_EQ(server.Accept(60000, &host), ERROR_SUCCESS);
  size_t n = 0;
  ASSERT_EQ(client.Write("abc", 3, &n), ERROR_SUCCESS);
  size_t available = 0;
  ASSERT_TRUE(orvel_test::WaitFor(
      [&] { return host.Peek(&available) == ERROR_SUCCESS && available == 3; }));
  std::thread closer([&] {
    orvel_test::SleepMs(50);
    client.Close();
  });
  char buffer[8];
  ASSERT_EQ(host.Read(buffer, sizeof(buffer), &n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, n), "abc");
  EXPECT_EQ(host.Read(buffer, sizeof(buffer), &n), ERROR_BROKEN_PIPE);  // woken by the close
  closer.join();
}

TEST_F(PipeTest, NamesTimeOutsAndStaleSockets) {
  EXPECT_EQ(PipePath("\\\\.\\pipe\\abc"), RuntimeFolder() + "/abc");
  EXPECT_EQ(PipePath("\\\\.\\PIPE\\abc"), RuntimeFolder() + "/abc");
  EXPECT_EQ(PipePath("a/../b\\c"), RuntimeFolder() + "/a_.._b_c");
  EXPECT_EQ(PipePath(".."), "");
  EXPECT_EQ(PipePath(""), "");

  Pipe client;
  EXPECT_EQ(client.Connect(name_), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(client.Connect(""), ERROR_INVALID_NAME);

  // A socket file left by a server that died: connecting finds nobody, listening replaces it.
  const std::string path = PipePath(name_);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
  }
  EXPECT_EQ(client.Connect(name_), ERROR_FILE_NOT_FOUND);
  PipeServer server;
  ASSERT_EQ(server.Listen(name_), ERROR_SUCCESS);
  EXPECT_EQ(server.Path(), path);
  Pipe none;
  EXPECT_EQ(server.Accept(30, &none), ERROR_SEM_TIMEOUT);
  EXPECT_FALSE(none.IsOpen());
  ASSERT_EQ(client.Connect(name_), ERROR_SUCCESS);
  Pipe host;
  ASSERT_EQ(server.Accept(60000, &host), ERROR_SUCCESS);
  size_t available = 99;
  EXPECT_EQ(host.Peek(&available), ERROR_SUCCESS);
  EXPECT_EQ(available, 0u);  // open and quiet is not broken

  // Non-blocking: nothing to read is ERROR_NO_DATA; a full pipe takes 0 bytes and succeeds.
  ASSERT_EQ(host.SetNonBlocking(true), ERROR_SUCCESS);
  char byte = 0;
  size_t n = 99;
  EXPECT_EQ(host.Read(&byte, 1, &n), ERROR_NO_DATA);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(client.SetNonBlocking(true), ERROR_SUCCESS);
  std::vector<char> chunk(64 * 1024, 'f');
  size_t total = 0;
  uint32_t result = ERROR_SUCCESS;
  do {
    result = client.Write(chunk.data(), chunk.size(), &n);
    total += n;
  } while (result == ERROR_SUCCESS && n == chunk.size() && total < (64u << 20));
  EXPECT_EQ(result, ERROR_SUCCESS);
  EXPECT_LT(n, chunk.size());
  EXPECT_EQ(client.Write(chunk.data(), chunk.size(), &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 0u);
  size_t drained = 0;
  while (drained < total) {
    std::vector<char> in(256 * 1024);
    ASSERT_EQ(host.Read(in.data(), in.size(), &n), ERROR_SUCCESS);
    drained += n;
  }
  EXPECT_EQ(host.Read(&byte, 1, &n), ERROR_NO_DATA);
  ASSERT_EQ(client.SetNonBlocking(false), ERROR_SUCCESS);
  ASSERT_EQ(host.SetNonBlocking(false), ERROR_SUCCESS);

  server.Close();
  EXPECT_FALSE(PathExists(path));
  ASSERT_EQ(client.Write("x", 1, &n), ERROR_SUCCESS);  // connected pipes outlive the listener
  char c = 0;
  ASSERT_EQ(host.Read(&c, 1, &n), ERROR_SUCCESS);
  EXPECT_EQ(c, 'x');
}

TEST_F(PipeTest, WaitWritableEndsWithRoomATimeOutAShutdownOrAGonePeer) {
  PipeServer server;
  ASSERT_EQ(server.Listen(name_), ERROR_SUCCESS);
  auto connect = [&](Pipe* client, Pipe* host) {
    ASSERT_EQ(client->Connect(name_), ERROR_SUCCESS);
    ASSERT_EQ(server.Accept(60000, host), ERROR_SUCCESS);
    ASSERT_EQ(client->SetNonBlocking(true), ERROR_SUCCESS);
  };
  Pipe client;
  Pipe host;
  connect(&client, &host);
  EXPECT_EQ(client.WaitWritable(0), ERROR_SUCCESS);  // empty: room at once
  const size_t filled = FillPipe(&client);
  ASSERT_GT(filled, 0u);
  EXPECT_EQ(client.WaitWritable(50), ERROR_SEM_TIMEOUT);

  // The peer reads: the wait ends with room.
  std::atomic<uint32_t> result{WAIT_FAILED};
  std::thread waiter([&] { result = client.WaitWritable(INFINITE); });
  std::vector<char> in(256 * 1024);
  size_t drained = 0;
  size_t n = 0;
  while (drained < filled && host.Read(in.data(), in.size(), &n) == ERROR_SUCCESS) drained += n;
  waiter.join();
  EXPECT_EQ(result, ERROR_SUCCESS);

  // A shutdown from another thread ends a wait that has no limit; the peer reads what was
  // written, then the end.
  const size_t refilled = FillPipe(&client);
  result = WAIT_FAILED;
  std::thread shut_waiter([&] { result = client.WaitWritable(INFINITE); });
  orvel_test::SleepMs(20);  // most likely waiting by now; either way the wait must end
  client.Shutdown();
  shut_waiter.join();
  EXPECT_EQ(result, ERROR_BROKEN_PIPE);
  size_t available = 0;
  EXPECT_EQ(client.Peek(&available), ERROR_BROKEN_PIPE);
  EXPECT_EQ(client.Write("x", 1, &n), ERROR_BROKEN_PIPE);
  drained = 0;
  uint32_t read_result = ERROR_SUCCESS;
  while ((read_result = host.Read(in.data(), in.size(), &n)) == ERROR_SUCCESS) drained += n;
  EXPECT_EQ(read_result, ERROR_BROKEN_PIPE);
  EXPECT_EQ(drained, refilled);

  // The peer goes away while a wait runs.
  Pipe client2;
  Pipe host2;
  connect(&client2, &host2);
  FillPipe(&client2);
  result = WAIT_FAILED;
  std::thread gone_waiter([&] { result = client2.WaitWritable(INFINITE); });
  orvel_test::SleepMs(20);
  host2.Close();
  gone_waiter.join();
  EXPECT_EQ(result, ERROR_BROKEN_PIPE);

  client2.Close();
  EXPECT_EQ(client2.WaitWritable(0), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform
