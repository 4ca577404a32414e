// Wave output: opening the device, filling and queueing the ring, handing blocks back, closing.
#include "audio/wave_output.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/event.h"
#include "platform/text.h"

thread_local char WaveOutputLastError[512];

namespace {

constexpr int kMinBlocks = 2;
constexpr int kMaxBlocks = 50;
constexpr int64_t kMinBlockSize = 80;
constexpr int64_t kMaxBlockSize = 786432;

const char kBadFormatHint[] =
    "You might be able to fix this problem by enabling the \"PCM Conversion\"\noption in the "
    "configuration for this plug-in. Alternatively, if the\ncurrent ";

void SetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));

void SetLastError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text at 511 characters and always terminates it.
  vsnprintf(WaveOutputLastError, sizeof(WaveOutputLastError), format, args);
  va_end(args);
}

// MulDiv: a x b / c rounded to the nearest, half away from zero; saturates instead of wrapping.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (a == 0 || b == 0) return 0;
  if (a > INT64_MAX / b) return INT64_MAX;
  int64_t product = a * b;
  return (product + c / 2) / c;
}

std::string DeviceName(uint32_t device_id) {
  platform::WaveOutCaps caps;
  if (platform::WaveOut::GetDevCaps(device_id, &caps) != platform::MMSYSERR_NOERROR) {
    return "[Invalid Device]";
  }
  size_t n = 0;
  while (n < platform::MAXPNAMELEN && caps.product_name[n] != 0) ++n;
  return platform::WideCharToMultiByte(platform::CP_ACP, caps.product_name, n);
}

void SetOpenErrorText(uint32_t error, int device, uint32_t device_id, int rate, int bits,
                      int channels) {
  if (error == platform::MMSYSERR_BADDEVICEID) {
    SetLastError(
        "The waveOut system returned a Bad Device ID error (%d)\nduring the waveOutOpen call. The "
        "device identifier \ngiven was %d.Please ensure that you have a soundcard and \nthat the "
        "drivers are installed correctly. If this is already\nthe case, try selecting a different "
        "device from the \"Output\nDevice\" section in the configuration for this plug-in\n",
        static_cast<int>(error), device);
  } else if (error == platform::WAVERR_BADFORMAT) {
    SetLastError(
        "The \"%s\" device returned a Bad Format error (%d) during\nthe waveOutOpen call. This is "
        "because the device does not\nsupport the following PCM format:\n\nSample Rate:\t%ld "
        "Hz\nSample Size:\t%d bits (%s)\nChannels:\t%d\n\n%sinput plug-in has options for "
        "changing the output format\ntry adjusting these to a format supported by your sound "
        "card.\nConsult your soundcard manual for exact format specifications.",
        DeviceName(device_id).c_str(), static_cast<int>(error), static_cast<long>(rate), bits,
        bits == 8 ? "unsigned" : "signed", channels, kBadFormatHint);
  } else {
    SetLastError(
        "An MMSYSTEM error occurred while opening the wave device.\n\nOutput device: %s\nError "
        "code: %u\n\n",
        DeviceName(device_id).c_str(), static_cast<unsigned>(error));
  }
}

// The format as waveOut is given it. Values that its 16-bit fields cannot hold are given as 0, so
// that the device refuses the format instead of playing a truncated one.
platform::WaveFormat DescribeFormat(int rate, int channels, int bits) {
  platform::WaveFormat format;
  bool fits = rate > 0 && channels > 0 && channels <= 0xFFFF && bits > 0 && bits <= 0xFFFF;
  if (!fits) {
    format.channels = 0;
    return format;
  }
  format.format_tag = platform::WAVE_FORMAT_PCM;
  format.channels = static_cast<uint16_t>(channels);
  format.samples_per_sec = static_cast<uint32_t>(rate);
  format.bits_per_sample = static_cast<uint16_t>(bits);
  uint32_t align = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits) / 8;
  format.block_align = static_cast<uint16_t>(std::min<uint32_t>(align, 0xFFFF));
  format.avg_bytes_per_sec = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(rate) * format.block_align, 0xFFFFFFFF));
  format.cb_size = 0;
  return format;
}

// How long one wait for a returned block lasts before the ring is looked at again: a safety net
// only, every return notifies.
constexpr auto kBlockWaitSlice = std::chrono::milliseconds(100);

// Waits until `done()` holds, the output is interrupted (false), or for ever.
template <typename Done>
bool WaitForBlocks(WaveOutput* out, Done done) {
  std::unique_lock<std::mutex> lock(out->wait_lock);
  while (!done()) {
    if (out->interrupted.load()) return false;
    out->block_returned.wait_for(lock, kBlockWaitSlice);
  }
  return true;
}

// Queues the current block with its fill as its length; false when the device refused it.
bool QueueCurrentBlock(WaveOutput* out) {
  platform::WaveHeader* header = &out->headers[out->curblock];
  header->buffer_length = static_cast<uint32_t>(header->user);
  header->user = 0;
  if (out->handle.PrepareHeader(header) != platform::MMSYSERR_NOERROR) return false;
  if (out->handle.Write(header) != platform::MMSYSERR_NOERROR) {
    // A block the device refused never comes back: it stays free and its audio is dropped.
    out->handle.UnprepareHeader(header);
    return false;
  }
  out->lock.Enter();
  out->freeblocks.fetch_sub(1);
  out->lock.Leave();
  out->curblock = (out->curblock + 1) % out->blockcount;
  return true;
}

}  // namespace

WaveOutput* WaveOutputOpen(int device, int rate, int channels, int bits, int buffer_ms,
                           int block_ms) {
  WaveOutput* out = new (std::nothrow) WaveOutput;
  if (out == nullptr) return nullptr;
  out->samplerate = rate;
  out->channels = channels;
  out->bits = bits;

  uint32_t count = platform::WaveOut::GetNumDevs();
  if (count == 0) {
    delete out;
    SetLastError("Playback cannot proceed because there are no valid wave devices");
    return nullptr;
  }
  if (static_cast<int64_t>(device) >= static_cast<int64_t>(count)) {
    delete out;
    SetLastError("Playback cannot proceed because there is an invalid device id %d", device);
    return nullptr;
  }
  // The block count divides by the block length.
  if (block_ms < 1) {
    delete out;
    SetLastError("Playback cannot proceed because the block length %d ms is invalid", block_ms);
    return nullptr;
  }

  // 64-bit throughout: the factors come from the caller unchecked.
  int64_t frame_bytes = 0;
  if (rate > 0 && channels > 0 && bits > 0) {
    frame_bytes = static_cast<int64_t>(std::min(channels, 0xFFFF)) * (std::min(bits, 0xFFFF) / 8);
  }
  int64_t bytes_per_sec = static_cast<int64_t>(std::max(rate, 0)) * frame_bytes;
  int64_t blocksize = MulDivRound(bytes_per_sec, block_ms, 1000);
  int64_t blockcount = (static_cast<int64_t>(buffer_ms) + block_ms - 1) / block_ms;
  blockcount = std::clamp<int64_t>(blockcount, kMinBlocks, kMaxBlocks);
  blocksize = std::clamp(blocksize, kMinBlockSize, kMaxBlockSize);
  // Whole frames only: a block that ends inside a frame would shift every later frame's channels.
  int64_t align = static_cast<int64_t>(std::max(channels, 0)) * std::max(bits, 0) / 8;
  if (align > 0 && align <= blocksize) blocksize -= blocksize % align;
  out->blocksize = static_cast<int32_t>(blocksize);
  out->blockcount = static_cast<int32_t>(blockcount);
  out->device = device;
  SetLastError("open: blocksize=%d blockcount=%d", out->blocksize, out->blockcount);

  int open_device = device;
  count = platform::WaveOut::GetNumDevs();
  if (open_device < -1 || static_cast<int64_t>(open_device) > static_cast<int64_t>(count) - 1) {
    open_device = -1;
  }
  uint32_t device_id = open_device < 0 ? platform::WAVE_MAPPER : static_cast<uint32_t>(open_device);

  platform::WaveFormat format = DescribeFormat(rate, channels, bits);
  uint32_t result =
      out->handle.Open(device_id, format, &WaveOutputCallback, reinterpret_cast<uintptr_t>(out));
  if (result != platform::MMSYSERR_NOERROR) {
    SetOpenErrorText(result, open_device, device_id, rate, bits, channels);
    delete out;
    return nullptr;
  }
  if (out->handle.GetId(&out->deviceid) != platform::MMSYSERR_NOERROR) {
    out->handle.Close();
    delete out;
    SetLastError("can not get device id");
    return nullptr;
  }
  uint32_t volume = 0;
  if (out->handle.GetVolume(&volume) != platform::MMSYSERR_NOERROR) {
    out->handle.Close();
    delete out;
    SetLastError("can not get volume");
    return nullptr;
  }

  size_t bytes = static_cast<size_t>(out->blockcount) *
                 (sizeof(platform::WaveHeader) + static_cast<size_t>(out->blocksize));
  void* memory = std::calloc(1, bytes);
  if (memory == nullptr) {
    out->handle.Close();
    delete out;
    SetLastError("Memory allocation error allocating wave buffer");
    return nullptr;
  }
  out->headers = static_cast<platform::WaveHeader*>(memory);
  uint8_t* blocks = reinterpret_cast<uint8_t*>(out->headers + out->blockcount);
  for (int i = 0; i < out->blockcount; ++i) {
    platform::WaveHeader& header = out->headers[i];
    header.data = blocks + static_cast<size_t>(i) * out->blocksize;
    header.buffer_length = static_cast<uint32_t>(out->blocksize);
    header.user = 0;
    header.flags = 0;
  }
  out->curblock = 0;
  out->freeblocks = out->blockcount;
  out->playedbytes = 0;

  WaveOutputSetBalance(out, 0);
  out->bytespersec = static_cast<int32_t>(std::min<int64_t>(bytes_per_sec, INT32_MAX));
  out->latency = static_cast<int64_t>(out->blockcount + 1) * out->blocksize * 1000 /
                 std::max<int64_t>(bytes_per_sec, 1);
  // Left and right device volume: the mean is the volume, their difference the balance.
  int32_t left = static_cast<int32_t>(volume & 0xFFFF);
  int32_t right = static_cast<int32_t>(volume >> 16);
  out->volume = (left + right) / 2;
  int32_t loudest = std::max(left, right);
  out->balance = loudest == 0 ? 0 : (right - left) * 128 / loudest;
  return out;
}

int WaveOutputWrite(WaveOutput* out, const uint8_t* data, int len) {
  if (out == nullptr || data == nullptr) return 0;
  while (len > 0) {
    if (!WaitForBlocks(out, [out] { return out->freeblocks.load() > 0; })) return 0;
    platform::WaveHeader* header = &out->headers[out->curblock];
    if (header->flags & platform::WHDR_PREPARED) out->handle.UnprepareHeader(header);

    size_t fill = header->user;
    size_t room = static_cast<size_t>(out->blocksize) - fill;
    size_t n = std::min(room, static_cast<size_t>(len));
    std::memcpy(header->data + fill, data, n);
    data += n;
    len -= static_cast<int>(n);
    header->user = fill + n;
    if (header->user < static_cast<size_t>(out->blocksize)) return 0;
    QueueCurrentBlock(out);
  }
  return 0;
}

void WaveOutputFlush(WaveOutput* out) {
  if (out == nullptr || out->headers[out->curblock].user == 0) return;
  // The block being filled is free: a write only fills a block it waited for.
  platform::WaveHeader* header = &out->headers[out->curblock];
  if (header->flags & platform::WHDR_PREPARED) out->handle.UnprepareHeader(header);
  QueueCurrentBlock(out);
}

bool WaveOutputPlayedOut(WaveOutput* out) {
  if (out == nullptr) return true;
  return out->freeblocks.load() == out->blockcount && out->headers[out->curblock].user == 0;
}

void WaveOutputSetPlayedOutEvent(WaveOutput* out, platform::Event* event) {
  if (out != nullptr) out->played_out = event;
}

void WaveOutputInterrupt(WaveOutput* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(out->wait_lock);
  out->interrupted.store(true);
  out->block_returned.notify_all();
}

int WaveOutputClose(WaveOutput* out) {
  if (out == nullptr) return 0;
  // Reset hands every queued block back before it returns; the wait is for safety only.
  out->handle.Reset();
  out->interrupted.store(false);
  WaitForBlocks(out, [out] { return out->freeblocks.load() == out->blockcount; });
  for (int i = 0; i < out->blockcount; ++i) {
    if (out->headers[i].flags & platform::WHDR_PREPARED) {
      out->handle.UnprepareHeader(&out->headers[i]);
    }
  }
  // The device thread ends inside Close, so the lock and the record outlive every callback.
  out->handle.Close();
  std::free(out->headers);
  delete out;
  return 0;
}

WaveOutput* WaveOutputSetBalance(WaveOutput* out, int balance) {
  if (out == nullptr) return nullptr;
  out->balance = (balance >= -128 && balance <= 128) ? balance : 0;
  return out;
}

void WaveOutputCallback(platform::WaveOut*, uint32_t message, uintptr_t instance, uintptr_t param1,
                        uintptr_t) {
  if (message != platform::WOM_DONE) return;
  // The instance and the first parameter carry pointers, as the device's callback defines them.
  auto* out = reinterpret_cast<WaveOutput*>(instance);  // NOLINT(performance-no-int-to-ptr)
  auto* header =
      reinterpret_cast<platform::WaveHeader*>(param1);  // NOLINT(performance-no-int-to-ptr)
  out->playedbytes.fetch_add(header->buffer_length, std::memory_order_relaxed);
  out->lock.Enter();
  const int32_t free_blocks = out->freeblocks.fetch_add(1) + 1;
  out->lock.Leave();
  if (free_blocks == out->blockcount && out->played_out != nullptr) out->played_out->Set();
  // Under the writer's lock, so that a writer about to wait cannot miss the notification.
  std::lock_guard<std::mutex> lock(out->wait_lock);
  out->block_returned.notify_all();
}
