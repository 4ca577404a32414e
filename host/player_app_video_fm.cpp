// PlayerApp's video shared memory: the block made at the first frame that gets the event, each
// frame written under the event (copied, or fitted into the output size on opaque black), and
// the teardown.
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "host/process_objects.h"
#include "host/video_frame_fit.h"
#include "orvel/player_app.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/shared_memory.h"

namespace {

// The player waits this long for the host to give the block back, then drops the frame.
constexpr uint32_t kFrameWaitMs = 20;
constexpr uint32_t kTeardownWaitMs = 200;
constexpr uint32_t kOpaqueBlack = 0xFF000000;

void PutU32(uint8_t* at, uint32_t value) { memcpy(at, &value, sizeof(value)); }

}  // namespace

void PlayerApp::CreateVideoFm() {
  char name[64];
  snprintf(name, sizeof(name), "KESTRUNE_ORVEL_QUENLO_VIDEO_FM_%08X%08X",
           platform::CurrentProcessId(), NextNameStamp(ProcessObject::kMapping));
  uint32_t result = platform::ERROR_INVALID_HANDLE;  // the process is ending: none is made
  CreateProcessObject(ProcessObject::kMapping, name, [&] {
    result = video_fm_->Create(name, VIDEO_FM_BYTES);
    return result == platform::ERROR_SUCCESS;
  });
  if (result != platform::ERROR_SUCCESS) {
    TraceWrite(TRACE_LEVEL_INFO, true, "[warn] PlayerApp-%p CreateFileMapping %s err-%u",
               static_cast<void*>(this), name, result);
    return;
  }
  video_fm_view_ = video_fm_->Data();
  PutU32(video_fm_view_, FM_HEADER_TAG);
  PutU32(video_fm_view_ + 4, 0);
  PutU32(video_fm_view_ + 8, 0);
  const IPCParam created[] = {IPCParam(PLAYERAPPMSG_VIDEO_FM_CREATED),
                              IPCParam(MultiByteToWide(CP_UTF8, name)), IPCParam(0), IPCParam(0)};
  if (ipc_ != nullptr) ipc_->Invoke(created, 4);
}

void PlayerApp::WriteVideoFrame(int srcWidth, int srcHeight, const uint8_t* data, unsigned kind,
                                int outWidth, int outHeight) {
  if (srcWidth <= 0 || srcHeight <= 0) return;
  if (video_fm_event_->IsOpen() && video_fm_event_->Wait(kFrameWaitMs) == platform::WAIT_OBJECT_0) {
    if (video_fm_view_ == nullptr) CreateVideoFm();
    const bool scaled = kind == VIDEO_FM_KIND_ARGB && outWidth > 0 && outHeight > 0;
    const int width = scaled ? outWidth : srcWidth;
    const int height = scaled ? outHeight : srcHeight;
    // Unsigned 64 bits: both sizes are positive and below 2^31, so the count cannot wrap (in
    // signed 64 bits 2^31 x 2^31 x 4 would), and a huge size never looks small.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    const uint64_t limit = VIDEO_FM_BYTES - VIDEO_FM_HEADER_BYTES;
    // libyuv takes the source row's length in bytes as an int.
    const bool source_row_fits = srcWidth <= INT32_MAX / 4;
    if (video_fm_view_ != nullptr && data != nullptr && bytes <= limit && source_row_fits) {
      PutU32(video_fm_view_, FM_HEADER_TAG);
      PutU32(video_fm_view_ + 4, static_cast<uint32_t>(width));
      PutU32(video_fm_view_ + 8, static_cast<uint32_t>(height));
      PutU32(video_fm_view_ + 12, kind);
      uint8_t* frame = video_fm_view_ + VIDEO_FM_HEADER_BYTES;
      if (width == srcWidth && height == srcHeight) {
        memcpy(frame, data, static_cast<size_t>(bytes));
      } else {
        // Each size is below 2^23 here (width x height x 4 fits the block), so the strides and
        // offsets fit libyuv's ints.
        const FrameFit fit = FitFrame(srcWidth, srcHeight, width, height);
        if (fit.left != 0 || fit.top != 0) {
          libyuv::ARGBRect(frame, width * 4, 0, 0, width, height, kOpaqueBlack);
        }
        if (fit.width > 0 && fit.height > 0) {
          libyuv::ARGBScale(data, srcWidth * 4, srcWidth, srcHeight,
                            frame + (fit.top * width + fit.left) * 4, width * 4,
                            static_cast<int>(fit.width), static_cast<int>(fit.height),
                            libyuv::kFilterBox);
        }
      }
    }
    video_fm_event_->Set();
  }
  const IPCParam frame[] = {IPCParam(PLAYERAPPMSG_VIDEO_FRAME)};
  if (ipc_ != nullptr) ipc_->Invoke(frame, 1);
}

void PlayerApp::CloseVideoFm() {
  if (!video_fm_event_->IsOpen()) return;
  const uint32_t wait = video_fm_event_->Wait(kTeardownWaitMs);
  if (wait == platform::WAIT_OBJECT_0) {
    if (video_fm_view_ == nullptr && ipc_ != nullptr) {
      const IPCParam closed[] = {IPCParam(PLAYERAPPMSG_VIDEO_FM_CLOSED)};
      ipc_->Invoke(closed, 1);
    }
  } else {
    TraceWrite(TRACE_LEVEL_INFO, true,
               "[warn] PlayerApp-%p WaitForSingleObject video_fm_event_ ret=%u",
               static_cast<void*>(this), wait);
  }
  // Our view goes also when the host holds the block: unmapping it cannot disturb the host's
  // own view, and leaving it would keep 32 MiB and the name for the rest of the process.
  if (video_fm_->IsOpen()) {
    const std::string name = video_fm_->Name();
    video_fm_view_ = nullptr;
    video_fm_->Close();
    UnregisterProcessObject(ProcessObject::kMapping, name);
  }
  if (wait == platform::WAIT_OBJECT_0) video_fm_event_->Set();
  const std::string event_name = video_fm_event_->Name();
  video_fm_event_->Close();
  UnregisterProcessObject(ProcessObject::kEvent, event_name);
}
