// A message-only window: a thread-safe message queue with a window procedure, the Win32 message
// numbers, and a GetMessage loop that ends on WM_QUIT.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {

inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;

struct WindowMessage {
  uint32_t message = WM_NULL;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

class MessageWindow {
 public:
  // The window procedure; its result is what DispatchMessage returns. Messages that the owner
  // does not handle may be passed to DefWindowProc.
  using WindowProc = intptr_t (*)(MessageWindow* window, uint32_t message, uintptr_t wparam,
                                  intptr_t lparam, void* user);

  MessageWindow(WindowProc proc, void* user);
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Queues a message from any thread (PostMessage). False once the window is destroyed.
  bool PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Asks for WM_QUIT with the exit code (PostQuitMessage). As on Windows it comes once the
  // messages posted before are taken, and also after Destroy (a WM_CLOSE handler destroys the
  // window, then posts the quit).
  void PostQuitMessage(int exit_code);

  // Waits for the next message: 1 with `*msg` filled, 0 for WM_QUIT (the exit code in wparam),
  // -1 once the window is destroyed and no quit is pending.
  int GetMessage(WindowMessage* msg);

  // Like GetMessage, waiting at most `timeout_ms`: -1 when nothing came.
  int GetMessageTimeout(WindowMessage* msg, uint32_t timeout_ms);

  // Calls the window procedure for the message and returns its result.
  intptr_t DispatchMessage(const WindowMessage& msg);

  // What the system does with a message nobody handles: 0.
  static intptr_t DefWindowProc(MessageWindow* window, uint32_t message, uintptr_t wparam,
                                intptr_t lparam);

  // Refuses further posts; queued messages are dropped and a waiting GetMessage returns.
  void Destroy();

 private:
  bool TakeLocked(WindowMessage* msg);

  WindowProc proc_;
  void* user_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WindowMessage> queue_;
  bool destroyed_ = false;
  bool quit_pending_ = false;
  int quit_code_ = 0;
};

}  // namespace platform
