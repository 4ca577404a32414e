// WaveOut: the queue of blocks and the device thread that feeds the back-end, hands played blocks
// back through the callback and serves Reset and Close.
#include "platform/wave_out.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/wave_out_backend.h"
#include "platform/text.h"

namespace platform {

namespace backend = wave_out_backend;

namespace {

// A block goes from Write into pending_, is fed piece by piece to the sink, moves to in_flight_
// once wholly taken, and leaves through Deliver when the sink's played count reaches its end. One
// mutex guards the queues, header flags and counters; the device thread gives it up around sink
// calls and callbacks, and looks for a new reset after taking it back. Reset and Stop only leave a
// request and wait for that thread to act on it. The back-end is chosen from the environment
// afresh for each device query and each Open.
void FillCaps(const std::string& name, WaveOutCaps* caps) {
  std::memset(caps, 0, sizeof(*caps));
  caps->driver_version = 1;
  std::u16string wide = MultiByteToWideChar(CP_UTF8, name.data(), name.size());
  // One unit is kept back for the terminator, which the memset has already written; a longer name
  // is cut.
  size_t n = std::min<size_t>(wide.size(), MAXPNAMELEN - 1);
  std::copy_n(wide.data(), n, caps->product_name);
  caps->formats = 0xFFFFF;  // every WAVE_FORMAT_* rate/size/channel bit
  caps->channels = 2;
  caps->support = 0x0C;  // WAVECAPS_VOLUME | WAVECAPS_LRVOLUME
}

uint32_t DeviceCount(const backend::Choice& choice) {
  switch (choice.kind) {
    case backend::Kind::kNull:
    case backend::Kind::kWav:
      return 1;
    case backend::Kind::kAlsa:
      return backend::AlsaDeviceCount();
    case backend::Kind::kNone:
      break;
  }
  return 0;
}

}  // namespace

class WaveOut::Device {
 public:
  Device(WaveOut* owner, Callback callback, uintptr_t instance,
         std::unique_ptr<backend::WaveSink> sink, uint32_t frame_bytes)
      : owner_(owner),
        callback_(callback),
        instance_(instance),
        sink_(std::move(sink)),
        frame_bytes_(frame_bytes) {}

  // The device thread must have ended first, as no lock guards the sink; Close sees to that by
  // joining it in Stop before freeing the Device.
  ~Device() { sink_->Close(); }

  // False when the thread cannot be made.
  bool Start() {
    // Held until the wait gives it up, so thread_ is assigned before Run can take the lock and
    // start on the queue.
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    // WOM_OPEN is delivered before Open returns, as waveOut does.
    changed_.wait(lock, [this] { return opened_; });
    return true;
  }

  bool OnDeviceThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  uint32_t Prepare(WaveHeader* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    header->flags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  uint32_t Unprepare(WaveHeader* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (header->flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  uint32_t Write(WaveHeader* header) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(header->flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // From here until Deliver the header belongs to the device: WHDR_INQUEUE makes a second Write
    // and Unprepare fail. WHDR_PREPARED is kept, so a played block can be written again without
    // preparing it anew.
    header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
    pending_.push_back(header);
    ++writes_;
    changed_.notify_all();
    return MMSYSERR_NOERROR;
  }

  void Reset() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Each Reset takes a number and waits until resets_done_ reaches it. If requests 1 and 2 are
    // both in before the thread looks, one pass sets resets_done_ to 2 and frees both callers.
    uint64_t request = ++reset_requests_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return resets_done_ >= request; });
  }

  // False while blocks are queued; otherwise ends the device thread after its WOM_CLOSE.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A block being fed is still in pending_, and one that is playing is in in_flight_, so the
      // two queues together cover what the sink may still read.
      if (!pending_.empty() || !in_flight_.empty()) return false;
      stop_ = true;
      changed_.notify_all();
    }
    // Joined without the lock, because Run needs it to wake up and see stop_.
    thread_.join();
    return true;
  }

  uint32_t volume() const { return volume_; }
  void set_volume(uint32_t volume) { volume_ = volume; }

 private:
  struct InFlight {
    WaveHeader* header;
    uint64_t end_frame;  // the sink's frame count once this block has played
  };

  void Run() {
    pthread_setname_np(pthread_self(), "wave-out");
    // Open has not stored device_ yet, so a Write made from this callback returns
    // MMSYSERR_INVALHANDLE.
    callback_(owner_, WOM_OPEN, instance_, 0, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    opened_ = true;
    changed_.notify_all();
    for (;;) {
      // A Reset counted by now is answered before the stop test, since its caller would otherwise
      // wait on a thread that has ended.
      if (reset_requests_ > resets_done_) {
        ResetQueue(lock);
        continue;
      }
      if (stop_) break;
      FeedPending(lock);
      // FeedPending gives up the lock while the sink works, so a Reset may have come in; it goes
      // ahead of returning blocks and of sleeping.
      if (reset_requests_ > resets_done_) continue;
      if (ReturnPlayed(lock)) continue;
      WaitForWork(lock);
    }
    lock.unlock();
    callback_(owner_, WOM_CLOSE, instance_, 0, 0);
  }

  // Hands the sink as much of the queued blocks as it takes; a block wholly taken waits in
  // in_flight_ until it has played.
  void FeedPending(std::unique_lock<std::mutex>& lock) {
    while (!pending_.empty() && reset_requests_ == resets_done_) {
      WaveHeader* header = pending_.front();
      // Bytes beyond the last whole frame are not fed: 1002 bytes at 4 per frame make 250 frames.
      // A block shorter than one frame skips the feeding and goes straight to in_flight_, so it
      // still comes back in its turn.
      uint32_t frames = header->buffer_length / frame_bytes_;
      if (feed_offset_ < frames) {
        const uint8_t* data = header->data + static_cast<size_t>(feed_offset_) * frame_bytes_;
        uint32_t remaining = frames - feed_offset_;
        // The header stays valid unlocked: only this thread hands blocks back.
        lock.unlock();
        uint32_t taken = sink_->Feed(data, remaining);
        lock.lock();
        feed_offset_ += taken;
        fed_frames_ += taken;
        // A short take means the sink is full. The block stays in front: if 600 of its 1000 frames
        // went, the next pass feeds the other 400 from frame 600.
        if (feed_offset_ < frames) return;
      }
      // fed_frames_ is now the end of this block on the sink's count. Two blocks of 480 frames end
      // at 480 and 960, so a played count of 500 returns only the first.
      in_flight_.push_back({header, fed_frames_});
      pending_.pop_front();
      feed_offset_ = 0;
    }
  }

  // Returns the blocks that have played; true when it returned any.
  bool ReturnPlayed(std::unique_lock<std::mutex>& lock) {
    if (in_flight_.empty()) return false;
    lock.unlock();
    uint64_t played = sink_->Played();
    lock.lock();
    // The count may be out of date once a Reset is asked for. True sends Run back to its top,
    // where ResetQueue returns these blocks with the rest.
    if (reset_requests_ > resets_done_) return true;
    std::vector<WaveHeader*> done;
    while (!in_flight_.empty() && in_flight_.front().end_frame <= played) {
      done.push_back(in_flight_.front().header);
      in_flight_.pop_front();
    }
    if (done.empty()) return false;
    Deliver(lock, done);
    return true;
  }

  void ResetQueue(std::unique_lock<std::mutex>& lock) {
    // Read before the lock is given up: a Reset that arrives during Drop or the callbacks gets a
    // higher number and so a pass of its own.
    uint64_t request = reset_requests_;
    lock.unlock();
    sink_->Drop();
    lock.lock();
    std::vector<WaveHeader*> done;
    // Blocks in flight were written before those still pending, so this order hands them back as
    // they were written.
    for (const InFlight& f : in_flight_) done.push_back(f.header);
    for (WaveHeader* h : pending_) done.push_back(h);
    in_flight_.clear();
    pending_.clear();
    feed_offset_ = 0;
    // The sink counts from 0 again after Drop, and end_frame values are compared with its count,
    // so both must restart together.
    fed_frames_ = 0;
    Deliver(lock, done);
    // Set only after Deliver, so Reset returns once the callbacks for the dropped blocks have run.
    resets_done_ = request;
    changed_.notify_all();
  }

  // Marks the blocks done and calls back for each, in order, without the lock.
  void Deliver(std::unique_lock<std::mutex>& lock, const std::vector<WaveHeader*>& done) {
    // The flags change before any callback, so a callback may write or unprepare its block at
    // once. The lock must be free by then, as those calls take it.
    for (WaveHeader* h : done) h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
    lock.unlock();
    for (WaveHeader* h : done) {
      callback_(owner_, WOM_DONE, instance_, reinterpret_cast<uintptr_t>(h), 0);
    }
    lock.lock();
  }

  void WaitForWork(std::unique_lock<std::mutex>& lock) {
    // A write is noticed by its number, not by pending_ being filled, because pending_ also holds
    // blocks while the sink is full and the wait would then end at once.
    uint64_t writes_seen = writes_;
    auto woken = [&] { return reset_requests_ > resets_done_ || stop_ || writes_ != writes_seen; };
    if (pending_.empty() && in_flight_.empty()) {
      changed_.wait(lock, woken);
      return;
    }
    // Either the front block is playing or the sink is full: sleep until it may have moved on.
    uint64_t frame = in_flight_.empty() ? fed_frames_ : in_flight_.front().end_frame;
    std::chrono::nanoseconds hint = sink_->WaitHint(frame);
    if (hint.count() <= 0) return;
    changed_.wait_for(lock, hint, woken);
  }

  WaveOut* const owner_;
  const Callback callback_;
  const uintptr_t instance_;
  const std::unique_ptr<backend::WaveSink> sink_;
  const uint32_t frame_bytes_;
  uint32_t volume_ = 0xFFFFFFFF;  // touched only by the owner's calls

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WaveHeader*> pending_;
  std::deque<InFlight> in_flight_;
  uint32_t feed_offset_ = 0;  // frames of pending_.front() already fed
  uint64_t fed_frames_ = 0;
  uint64_t writes_ = 0;
  uint64_t reset_requests_ = 0;
  uint64_t resets_done_ = 0;
  bool stop_ = false;
  bool opened_ = false;
  std::thread thread_;
};

uint32_t WaveOut::GetNumDevs() { return DeviceCount(backend::ChooseBackend()); }

uint32_t WaveOut::GetDevCaps(uint32_t device_id, WaveOutCaps* caps) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  backend::Choice choice = backend::ChooseBackend();
  uint32_t count = DeviceCount(choice);
  // WAVE_MAPPER lies outside the range of device numbers, so it is let through by name, but only
  // when a device exists.
  if (count == 0 || (device_id != WAVE_MAPPER && device_id >= count)) return MMSYSERR_BADDEVICEID;
  switch (choice.kind) {
    case backend::Kind::kAlsa:
      FillCaps(backend::AlsaDeviceName(), caps);
      break;
    case backend::Kind::kNull:
      FillCaps("null", caps);
      break;
    case backend::Kind::kWav:
      FillCaps("wav", caps);
      break;
    case backend::Kind::kNone:
      return MMSYSERR_BADDEVICEID;
  }
  return MMSYSERR_NOERROR;
}

WaveOut::WaveOut() = default;

WaveOut::~WaveOut() {
  if (device_) {
    // Close refuses while blocks are queued, so they are returned first.
    Reset();
    Close();
  }
}

uint32_t WaveOut::Open(uint32_t device_id, const WaveFormat& format, Callback callback,
                       uintptr_t instance) {
  if (device_) return MMSYSERR_INVALHANDLE;
  if (callback == nullptr) return MMSYSERR_INVALPARAM;
  backend::Choice choice = backend::ChooseBackend();
  uint32_t count = DeviceCount(choice);
  if (count == 0 || (device_id != WAVE_MAPPER && device_id >= count)) return MMSYSERR_BADDEVICEID;
  // 16-bit stereo, for one, needs a block_align of 2 * (16 / 8) = 4. These tests also keep
  // block_align above zero, and FeedPending divides by it. The sink's own Open narrows the formats
  // further.
  if (format.format_tag != WAVE_FORMAT_PCM || format.channels == 0 || format.bits_per_sample == 0 ||
      format.bits_per_sample % 8 != 0 ||
      format.block_align != format.channels * (format.bits_per_sample / 8) ||
      format.samples_per_sec == 0) {
    return WAVERR_BADFORMAT;
  }
  // The null back-end is the clock sink with an empty path. Kind::kNone does not get here, as its
  // device count is 0.
  std::unique_ptr<backend::WaveSink> sink = choice.kind == backend::Kind::kAlsa
                                                ? backend::MakeAlsaSink()
                                                : backend::MakeClockSink(choice.wav_path);
  uint32_t result = sink->Open(format);
  if (result != MMSYSERR_NOERROR) return result;
  auto device =
      std::make_unique<Device>(this, callback, instance, std::move(sink), format.block_align);
  if (!device->Start()) return MMSYSERR_NOMEM;
  device_ = std::move(device);
  return MMSYSERR_NOERROR;
}

uint32_t WaveOut::PrepareHeader(WaveHeader* header) {
  if (!device_) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->data == nullptr) return MMSYSERR_INVALPARAM;
  return device_->Prepare(header);
}

uint32_t WaveOut::UnprepareHeader(WaveHeader* header) {
  if (!device_) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  return device_->Unprepare(header);
}

uint32_t WaveOut::Write(WaveHeader* header) {
  if (!device_) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  return device_->Write(header);
}

uint32_t WaveOut::Reset() {
  if (!device_) return MMSYSERR_INVALHANDLE;
  // From the callback it would wait on itself.
  if (device_->OnDeviceThread()) return MMSYSERR_ERROR;
  device_->Reset();
  return MMSYSERR_NOERROR;
}

uint32_t WaveOut::Close() {
  if (!device_) return MMSYSERR_INVALHANDLE;
  if (device_->OnDeviceThread()) return MMSYSERR_ERROR;
  if (!device_->Stop()) return WAVERR_STILLPLAYING;
  device_.reset();
  return MMSYSERR_NOERROR;
}

uint32_t WaveOut::GetVolume(uint32_t* volume) {
  if (!device_) return MMSYSERR_INVALHANDLE;
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  *volume = device_->volume();
  return MMSYSERR_NOERROR;
}

uint32_t WaveOut::SetVolume(uint32_t volume) {
  if (!device_) return MMSYSERR_INVALHANDLE;
  device_->set_volume(volume);
  return MMSYSERR_NOERROR;
}

uint32_t WaveOut::GetId(uint32_t* device_id) {
  if (!device_) return MMSYSERR_INVALHANDLE;
  if (device_id == nullptr) return MMSYSERR_INVALPARAM;
  // There is one device; the mapper resolves to it.
  *device_id = 0;
  return MMSYSERR_NOERROR;
}

bool WaveOut::IsOpen() const { return device_ != nullptr; }

namespace wave_out_backend {

Choice ChooseBackend() {
  Choice choice;
  const char* value = std::getenv("ORVEL_WAVE_DEVICE");
  std::string v = value ? value : "";
  if (v.empty() || v == "alsa" || v == "default") {
    choice.kind = Kind::kAlsa;
  } else if (v == "null") {
    choice.kind = Kind::kNull;
  } else if (v.rfind("wav:", 0) == 0 && v.size() > 4) {
    // Only a value that begins with "wav:" and has a path after it counts; "wav:" alone leaves
    // Kind::kNone.
    choice.kind = Kind::kWav;
    choice.wav_path = v.substr(4);
  }
  // An unknown value keeps Kind::kNone, so it gives no device rather than falling back to ALSA.
  return choice;
}

bool IsPlayablePcm(const WaveFormat& format) {
  switch (format.bits_per_sample) {
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  // The upper limits also bound the clock sink's sums: a rate of at most 768000 times 1000000000
  // fits easily in 64 bits.
  return format.format_tag == WAVE_FORMAT_PCM && format.channels >= 1 && format.channels <= 8 &&
         format.samples_per_sec >= 1 && format.samples_per_sec <= 768000 &&
         format.block_align == format.channels * format.bits_per_sample / 8;
}

}  // namespace wave_out_backend

}  // namespace platform
