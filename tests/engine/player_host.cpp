// PlayerHost: the tests' host thread of the Player.
#include "player_host.h"

#include <chrono>
#include <regex>

#include "support/child_process.h"

namespace player_test {

PlayerHost::PlayerHost(const std::string& url, const Options& options)
    : player_(new Player(url.c_str(), options.config.c_str())), mode_(options.mode) {
  // The defaults, 1 loop and speed 100, make no call, so such a player keeps its own settings.
  if (options.loops != 1) player_->SetLoopCount(options.loops);
  if (options.speed != 100) player_->SetSpeed(options.speed);
  // Started last: Run reads running_ and mutex_, which are declared after thread_ and so would not
  // be constructed yet if the thread began in the initializer list.
  thread_ = std::thread([this] { Run(); });
}

PlayerHost::~PlayerHost() { Release(); }

// May be called before the destructor, which calls it again: the null player_ makes the second
// call return 0.
int64_t PlayerHost::Release() {
  if (player_ == nullptr) return 0;
  running_ = false;
  // Run uses held_ without the lock, so the thread must have ended before the loop below reads it.
  thread_.join();
  for (IDecoderVideoBuffer* frame : held_) player_->ReleaseVideoFrame(frame);
  held_.clear();
  // The clock starts here, so neither the join nor giving back the held frames counts.
  const int64_t start = orvel_test::MonotonicMs();
  player_->Release();
  player_ = nullptr;
  return orvel_test::MonotonicMs() - start;
}

bool PlayerHost::WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  return orvel_test::WaitFor(condition, timeout_ms);
}

bool PlayerHost::WaitForNotify(const std::string& type, int count, int timeout_ms) {
  return WaitFor([&] { return Count(type) >= count; }, timeout_ms);
}

int PlayerHost::Count(const std::string& type) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const TextRecord& text : texts_) n += TypeOf(text.text) == type;
  return n;
}

std::vector<std::string> PlayerHost::Texts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(texts_.size());
  for (const TextRecord& text : texts_) texts.push_back(text.text);
  return texts;
}

std::vector<TextRecord> PlayerHost::Notes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

std::vector<FrameRecord> PlayerHost::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

size_t PlayerHost::FrameCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

std::string PlayerHost::TypeOf(const std::string& text) {
  // Built once, on the first call; a text without a type made of letters gives "".
  static const std::regex type("\"type\":\"([A-Za-z]+)\"");
  std::smatch match;
  return std::regex_search(text, match, type) ? match[1].str() : "";
}

void PlayerHost::Run() {
  while (running_) {
    bool busy = false;
    IDecoderStringBuffer* text = nullptr;
    player_->GetNotify(&text);
    if (text != nullptr) {
      // The last frames may still wait when the completion comes: they are the play's, and are
      // taken before it.
      if (TypeOf(text->GetText()) == "onPlayCompleted") {
        // Must come before the lock below: TakeFrame locks mutex_ itself, and a std::mutex cannot
        // be locked twice by one thread. With kHoldTwo it stops once two frames are held.
        while (TakeFrame()) {
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back({text->GetText(), frames_.size(), orvel_test::MonotonicMs()});
      text->Release();
      busy = true;
    }
    // |= does not short-circuit, so a frame is tried even in a round that brought a text.
    busy |= TakeFrame();
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool PlayerHost::TakeFrame() {
  // Held frames stay until Release, so with kHoldTwo FrameCount never passes 2.
  if (mode_ == kNeverTake || (mode_ == kHoldTwo && held_.size() >= 2)) return false;
  IDecoderVideoBuffer* frame = nullptr;
  player_->GetVideoFrame(&frame);
  if (frame == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({frame->GetPts(), frame->GetFlags(), orvel_test::MonotonicMs()});
  }
  if (mode_ == kHoldTwo) {
    held_.push_back(frame);
  } else {
    player_->ReleaseVideoFrame(frame);
  }
  return true;
}

}  // namespace player_test
