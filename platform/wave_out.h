// Wave output device: waveOut's calls (device count and caps, open with a callback on the device's
// own thread, prepare, write, reset, close, volume, id) over ALSA, a null clock or a WAV file.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Results, with the Windows multimedia numbers.
inline constexpr uint32_t MMSYSERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_ERROR = 1;
inline constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
inline constexpr uint32_t MMSYSERR_NOTENABLED = 3;
inline constexpr uint32_t MMSYSERR_ALLOCATED = 4;
inline constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
inline constexpr uint32_t MMSYSERR_NODRIVER = 6;
inline constexpr uint32_t MMSYSERR_NOMEM = 7;
inline constexpr uint32_t MMSYSERR_NOTSUPPORTED = 8;
inline constexpr uint32_t MMSYSERR_INVALFLAG = 10;
inline constexpr uint32_t MMSYSERR_INVALPARAM = 11;
inline constexpr uint32_t WAVERR_BADFORMAT = 32;
inline constexpr uint32_t WAVERR_STILLPLAYING = 33;
inline constexpr uint32_t WAVERR_UNPREPARED = 34;

// Callback messages.
inline constexpr uint32_t WOM_OPEN = 0x3BB;
inline constexpr uint32_t WOM_CLOSE = 0x3BC;
inline constexpr uint32_t WOM_DONE = 0x3BD;

// WaveHeader::flags.
inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFF;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Interleaved PCM as WAVEFORMATEX describes it.
struct WaveFormat {
  uint16_t format_tag = WAVE_FORMAT_PCM;
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t cb_size = 0;
};

// One block of samples handed to the device, as WAVEHDR. `data` and `buffer_length` are the
// caller's; `flags` is changed by the device (under its lock) and only read by the caller while the
// block is not queued. A block whose length is not a whole number of frames plays its whole frames.
struct WaveHeader {
  uint8_t* data;
  uint32_t buffer_length;
  uint32_t bytes_recorded;
  uintptr_t user;
  uint32_t flags;
  uint32_t loops;
  WaveHeader* next;
  uintptr_t reserved;
};

inline constexpr int MAXPNAMELEN = 32;

struct WaveOutCaps {
  uint16_t manufacturer_id;
  uint16_t product_id;
  uint32_t driver_version;
  char16_t product_name[MAXPNAMELEN];  // UTF-16, NUL-terminated, cut to fit
  uint32_t formats;
  uint16_t channels;
  uint32_t support;
};

// One open wave output. The back-end comes from the environment variable ORVEL_WAVE_DEVICE: unset,
// empty, "alsa" or "default" for ALSA's "default" PCM; "null" for a device that consumes each block
// in real time by the sample clock and plays nothing; "wav:PATH" for one that writes what it plays
// to the WAV file PATH, in real time. Any other value gives no device.
//
// The callback runs on the device's own thread: WOM_OPEN before Open returns, WOM_DONE with the
// header in `param1` once a block has played (or was cut by Reset), WOM_CLOSE before Close
// returns; none after Close has returned. Blocks come back in the order they were written. As with
// waveOut, the callback must not call this object.
class WaveOut {
 public:
  using Callback = void (*)(WaveOut* wave_out, uint32_t message, uintptr_t instance,
                            uintptr_t param1, uintptr_t param2);

  // 1 when the chosen back-end has a device (ALSA: "default" opens), else 0.
  static uint32_t GetNumDevs();
  // Capabilities of a device (WAVE_MAPPER or 0); the name is the sound card's, or "default",
  // "null", "wav". MMSYSERR_BADDEVICEID for a device that does not exist.
  static uint32_t GetDevCaps(uint32_t device_id, WaveOutCaps* caps);

  WaveOut();
  // Resets and closes a device still open.
  ~WaveOut();
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  // MMSYSERR_BADDEVICEID when the device does not exist, WAVERR_BADFORMAT when it cannot play the
  // format, MMSYSERR_ALLOCATED when it is busy, MMSYSERR_ERROR otherwise, MMSYSERR_INVALHANDLE when
  // this object is already open.
  uint32_t Open(uint32_t device_id, const WaveFormat& format, Callback callback,
                uintptr_t instance);
  uint32_t PrepareHeader(WaveHeader* header);
  // WAVERR_STILLPLAYING while the block is queued.
  uint32_t UnprepareHeader(WaveHeader* header);
  // Queues a prepared block (WAVERR_UNPREPARED otherwise).
  uint32_t Write(WaveHeader* header);
  // Stops playback at once and returns every queued block through the callback before it returns.
  uint32_t Reset();
  // WAVERR_STILLPLAYING while blocks are queued; otherwise stops the device thread and returns
  // once no callback can run any more.
  uint32_t Close();
  // The volume is kept as given (low word left, high word right, 0xFFFF full); it is never applied
  // to the samples, which arrive scaled.
  uint32_t GetVolume(uint32_t* volume);
  uint32_t SetVolume(uint32_t volume);
  uint32_t GetId(uint32_t* device_id);

  bool IsOpen() const;

 private:
  class Device;
  std::unique_ptr<Device> device_;
};

}  // namespace platform
