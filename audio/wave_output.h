// Wave output: interleaved PCM played on the wave device through a fixed ring of blocks; a write
// blocks while every block is queued, so the device paces its writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/critical_section.h"
#include "platform/wave_out.h"

namespace platform {
class Event;
}

// Made by WaveOutputOpen, freed only by WaveOutputClose. Callers use only the functions below; the
// fields are visible so that tests can see the ring.
struct WaveOutput {
  int32_t curblock = 0;                // block being filled
  std::atomic<int32_t> freeblocks{0};  // blocks not queued; changed under `lock`, read without it
  std::atomic<uint32_t> playedbytes{0};
  int32_t volume = 0;
  int32_t balance = 0;
  int32_t bytespersec = 0;
  int64_t latency = 0;  // milliseconds of audio the ring and one more block hold
  uint32_t deviceid = 0;
  int32_t samplerate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t blockcount = 0;
  int32_t blocksize = 0;
  int32_t device = 0;
  // One allocation: `blockcount` headers, then `blockcount` blocks of `blocksize` bytes. Each
  // header's `user` is its fill count.
  platform::WaveHeader* headers = nullptr;
  platform::WaveOut handle;
  platform::CriticalSection lock;
  // A writer that finds the ring full waits here until the device hands a block back, or until
  // the output is interrupted.
  std::mutex wait_lock;
  std::condition_variable block_returned;  // notified under wait_lock
  std::atomic<bool> interrupted{false};
  // Set by the device's thread when the last queued block comes back; written by the writer
  // before its first write.
  platform::Event* played_out = nullptr;
};

// The report of the last open on this thread (each thread has its own, so that opens on several
// threads do not mix their texts); at most 511 characters.
extern thread_local char WaveOutputLastError[512];

// Opens `device` (-1 or below for the wave mapper) for `rate` Hz, `channels` x `bits` integer PCM,
// a ring of about `buffer_ms` in blocks of `block_ms`. Null on failure, the reason in
// WaveOutputLastError. A `block_ms` below 1 fails.
WaveOutput* WaveOutputOpen(int device, int rate, int channels, int bits, int buffer_ms,
                           int block_ms);

// Copies `len` bytes into the ring, queueing each block that becomes full; returns 0 once all are
// in the ring, or at once once the output is interrupted (the rest is dropped). Calls come from
// one thread, the one that opened and will close the output.
int WaveOutputWrite(WaveOutput* out, const uint8_t* data, int len);

// Queues the partly filled block as it is, so that the end of the audio plays too. Called by the
// writing thread.
void WaveOutputFlush(WaveOutput* out);

// True when the device has played everything written: every block is back and none is filling.
// Called by the writing thread.
bool WaveOutputPlayedOut(WaveOutput* out);

// From now on the device sets `event` (null: none) each time it hands back the last block that
// was queued, so that a writer can wait for the output to play out instead of polling it. The
// event must outlive the output. Called by the writing thread before its first write.
void WaveOutputSetPlayedOutEvent(WaveOutput* out, platform::Event* event);

// From now on a write that finds the ring full returns at once instead of waiting for room. Any
// thread may call it while the output is open: a stop must not wait for the device to play out
// what was written.
void WaveOutputInterrupt(WaveOutput* out);

// Stops the device at once (queued blocks are cut, a partly filled block is dropped) and frees the
// output once no callback can run. Null is allowed. Returns 0.
int WaveOutputClose(WaveOutput* out);

// Stores `balance` when it lies in -128 ... 128, else 0; it does not change the sound.
WaveOutput* WaveOutputSetBalance(WaveOutput* out, int balance);

// The device's callback: WOM_DONE hands a block back.
void WaveOutputCallback(platform::WaveOut* handle, uint32_t message, uintptr_t instance,
                        uintptr_t param1, uintptr_t param2);
