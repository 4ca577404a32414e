// A message-only window: a locked queue and a window procedure. WM_QUIT from PostQuitMessage
// behaves as on Windows: it comes once the posted messages before it are taken, and it still
// comes after the window is destroyed.
#include "platform/message_window.h"

#include <chrono>

#include "platform/result.h"

namespace platform {

MessageWindow::MessageWindow(WindowProc proc, void* user) : proc_(proc), user_(user) {}

bool MessageWindow::PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroyed_) return false;
    queue_.push_back(WindowMessage{message, wparam, lparam});
  }
  ready_.notify_one();
  return true;
}

void MessageWindow::PostQuitMessage(int exit_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_pending_ = true;
    quit_code_ = exit_code;
  }
  ready_.notify_all();
}

bool MessageWindow::TakeLocked(WindowMessage* msg) {
  if (!queue_.empty()) {
    *msg = queue_.front();
    queue_.pop_front();
    return true;
  }
  if (quit_pending_) {
    quit_pending_ = false;
    *msg = WindowMessage{WM_QUIT, static_cast<uintptr_t>(static_cast<intptr_t>(quit_code_)), 0};
    return true;
  }
  return false;
}

int MessageWindow::GetMessage(WindowMessage* msg) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || quit_pending_ || destroyed_; });
  if (!TakeLocked(msg)) return -1;  // destroyed: no window to get messages for
  return msg->message == WM_QUIT ? 0 : 1;
}

int MessageWindow::GetMessageTimeout(WindowMessage* msg, uint32_t timeout_ms) {
  if (timeout_ms == INFINITE) return GetMessage(msg);
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                  [&] { return !queue_.empty() || quit_pending_ || destroyed_; });
  if (!TakeLocked(msg)) return -1;
  return msg->message == WM_QUIT ? 0 : 1;
}

intptr_t MessageWindow::DispatchMessage(const WindowMessage& msg) {
  if (proc_ == nullptr) return DefWindowProc(this, msg.message, msg.wparam, msg.lparam);
  return proc_(this, msg.message, msg.wparam, msg.lparam, user_);
}

intptr_t MessageWindow::DefWindowProc(MessageWindow*, uint32_t, uintptr_t, intptr_t) { return 0; }

void MessageWindow::Destroy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
    queue_.clear();
  }
  ready_.notify_all();
}

}  // namespace platform
