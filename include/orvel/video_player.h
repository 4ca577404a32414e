// The in-process facade as hosts see it: IVideoPlayer, the callback types, the block that stands
// for a hardware frame, and the CreateSDKVideoPlayer / DeleteSDKVideoPlayer exports. IVideoPlayer
// has no virtual destructor; a player ends through DeleteSDKVideoPlayer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvel/shared_texture_desc.h"

#ifndef ORVEL_EXPORT
#define ORVEL_EXPORT __attribute__((visibility("default")))
#endif

// The host's functions, called on the facade's own video thread, one at a time; their results
// are ignored.
//
// A frame: ARGB pixels (isHardware 0; stride = width x 4; each pixel's bytes in memory order B,
// G, R, A; top row first) or a HardwareFrameBlock (isHardware 1, width 1000, height 10, stride
// 4000). The buffer belongs to the facade and is reused for the next frame: copy what you need
// before returning.
using VideoFrameCb = int (*)(void* user, const uint8_t* buffer, int width, int height, int stride,
                             int isHardware);
// One notification text (JSON), released when the callback returns.
using NotifyCb = int (*)(void* user, const char* json);
// Accepted by CreateSDKVideoPlayer and never called: the engine plays the audio itself.
using AudioFrameCb = int (*)(void* user, const uint8_t* data, int, int, int, int);
// The argument of IVideoPlayer::SetLogCallback, which ignores it.
using LogCb = void (*)(int flush, const char* text);

// One playback through the facade. Every operation but Play and Close only queues a command for
// the video thread and returns at once, so any thread may call it, a callback among them; queued
// commands run in the order queued (those queued before Play first, once the player exists).
// Operations in slot order.
class IVideoPlayer {
 public:
  // Returns false; no effect.
  virtual bool Reserved() = 0;
  // Starts the video thread, which makes the player and plays at once. Once per object.
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // An absolute, precise seek to `position`, a fraction of the duration.
  virtual void Seek(double position) = 0;
  // A factor (1.0 is normal), turned into whole percent (truncated).
  virtual void SetVolume(float volume) = 0;
  // A factor (1.0 is normal), turned into whole percent (truncated). A speed that is not
  // positive, or below 1 %, is ignored. Above 2.0 the host receives at most a frame every 30 ms.
  virtual void SetSpeed(float speed) = 0;
  virtual void SetSubtitleTrackEnabled(bool enable) = 0;
  // Takes "Seek" ({"value": fraction, "relativePosition": 1 for relative, "precise": 0 for not
  // precise}) and "SetLoopCount" ({"loopCount": n}); true when it took the command. Names are
  // compared exactly, JSON keys without regard to case.
  virtual bool Invoke(const char* name, const char* json) = 0;
  // Ignored.
  virtual void SetLogCallback(LogCb callback) = 0;
  // Stops playback: queues the close and waits for the video thread to end; when it returns the
  // player and every thread of the playback are gone. From inside a callback it only queues the
  // close (waiting would wait for itself) and returns: the thread goes on with its passes, each
  // still calling back, until it takes the close, and a later Close, or the deletion, from
  // another thread waits for that.
  virtual void Close() = 0;
  // Milliseconds between two onPlayProgress notifications (not the frame rate).
  virtual void SetCallbackInterval(uint32_t milliseconds) = 0;

 protected:
  ~IVideoPlayer() = default;
};

// What the frame callback receives for a hardware-decoded frame in place of pixels: a block of
// HW_FRAME_BLOCK_BYTES (a 1000 x 10 image of 4-byte pixels) that begins with this record,
// little-endian; the rest of the block is zero. The host opens the texture by its handle (a file
// descriptor of process `texture.pid`) as `texture` describes; the texture belongs to the engine,
// which writes a ring of them, so a texture is rewritten only frames later.
inline constexpr uint32_t HW_FRAME_BLOCK_TAG = 10001;
inline constexpr int HW_FRAME_BLOCK_WIDTH = 1000;
inline constexpr int HW_FRAME_BLOCK_HEIGHT = 10;
inline constexpr size_t HW_FRAME_BLOCK_BYTES = 40000;

struct HardwareFrameBlock {
  uint32_t tag;       // HW_FRAME_BLOCK_TAG
  uint32_t reserved;  // 0
  uint32_t width;     // the frame's size, after rotation
  uint32_t height;
  uint32_t width_again;  // the same size once more
  uint32_t height_again;
  uint64_t shared_handle;     // the shared texture's handle: its low 32 bits, zero-extended
  uint64_t reserved2[2];      // 0
  SharedTextureDesc texture;  // what importing the texture takes
};
static_assert(offsetof(HardwareFrameBlock, shared_handle) == 24);
static_assert(offsetof(HardwareFrameBlock, texture) == SHARED_TEXTURE_BLOCK_OFFSET);
static_assert(sizeof(HardwareFrameBlock) ==
              SHARED_TEXTURE_BLOCK_OFFSET + sizeof(SharedTextureDesc));

extern "C" {
// A player for `url` configured by the JSON text `configJson` (user_agent, headers,
// audio_track_language, subtitle_track_language, enable_stream_record,
// stream_Record_file_max_counts, init_status); it plays from Play on. `flags` and `audio` are not
// used. `user` is passed first to both callbacks. Null when it cannot be made.
ORVEL_EXPORT IVideoPlayer* CreateSDKVideoPlayer(const char* url, int flags, const char* configJson,
                                                VideoFrameCb video, NotifyCb notify,
                                                AudioFrameCb audio, void* user);
// Destroys the player (null allowed). One that still plays is closed first.
ORVEL_EXPORT void DeleteSDKVideoPlayer(IVideoPlayer* player);
}
