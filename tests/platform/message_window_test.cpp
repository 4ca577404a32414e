// The message window: posts from many threads reach the procedure in order, and the loop ends on
// WM_QUIT posted by the WM_CLOSE handler after it destroys the window.
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr int kProducers = 6;
constexpr int kPerProducer = 5000;

struct Record {
  int next_expected[kProducers] = {};
  int out_of_order = 0;
  int received = 0;
  bool post_after_destroy_refused = false;
};

intptr_t RecordingProc(MessageWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       void* user) {
  auto* record = static_cast<Record*>(user);
  if (message >= WM_USER && message < WM_USER + kProducers) {
    const int producer = static_cast<int>(message - WM_USER);
    if (static_cast<int>(wparam) != record->next_expected[producer]) ++record->out_of_order;
    record->next_expected[producer] = static_cast<int>(wparam) + 1;
    ++record->received;
    return lparam;
  }
  if (message == WM_CLOSE) {
    window->Destroy();
    record->post_after_destroy_refused = !window->PostMessage(WM_USER, 0, 0);
    window->PostQuitMessage(3);
    return 0;
  }
  return MessageWindow::DefWindowProc(window, message, wparam, lparam);
}

TEST(MessageWindowTest, ManyThreadsFeedTheLoopUntilQuit) {
  Record record;
  MessageWindow window(RecordingProc, &record);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&window, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        ASSERT_TRUE(window.PostMessage(WM_USER + p, static_cast<uintptr_t>(i), i));
      }
    });
  }
  std::thread closer([&] {
    for (auto& t : producers) t.join();
    window.PostMessage(WM_CLOSE, 0, 0);
  });

  WindowMessage msg;
  int result;
  intptr_t last_dispatch = -1;
  while ((result = window.GetMessage(&msg)) > 0) last_dispatch = window.DispatchMessage(msg);
  closer.join();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wparam, 3u);
  EXPECT_EQ(last_dispatch, 0);  // WM_CLOSE's result
  EXPECT_EQ(record.received, kProducers * kPerProducer);
  EXPECT_EQ(record.out_of_order, 0);
  EXPECT_TRUE(record.post_after_destroy_refused);
  EXPECT_EQ(window.GetMessageTimeout(&msg, 0), -1);  // destroyed, the quit taken
}

TEST(MessageWindowTest, QuitComesAfterTheMessagesPostedBeforeIt) {
  MessageWindow window(nullptr, nullptr);
  WindowMessage msg;
  EXPECT_EQ(window.GetMessageTimeout(&msg, 20), -1);
  window.PostQuitMessage(9);
  window.PostMessage(WM_USER + 1, 1, 0);  // posted after the quit, still taken first
  ASSERT_EQ(window.GetMessageTimeout(&msg, 1000), 1);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(window.DispatchMessage(msg), 0);  // no procedure: DefWindowProc
  ASSERT_EQ(window.GetMessage(&msg), 0);
  EXPECT_EQ(msg.wparam, 9u);
  EXPECT_EQ(window.GetMessageTimeout(&msg, 20), -1);  // one WM_QUIT per PostQuitMessage
}

TEST(MessageWindowTest, DestroyWakesAWaitingLoop) {
  MessageWindow window(nullptr, nullptr);
  std::atomic<int> result{1};
  std::thread loop([&] {
    WindowMessage msg;
    result = window.GetMessage(&msg);
  });
  window.Destroy();
  loop.join();
  EXPECT_EQ(result.load(), -1);
}

}  // namespace
}  // namespace platform
