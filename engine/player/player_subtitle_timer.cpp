// PlayerSubtitleTimer: one subtitle at a time, sent once while the video clock lies within its
// interval and cleared once, when the clock passes its end, when subtitles are hidden or at a seek.
#include "engine/player/player_subtitle_timer.h"

#include <cstring>
#include <utility>

#include "core/json.h"
#include "engine/notify_text.h"
#include "engine/player/player.h"
#include "engine/player/player_speed.h"

PlayerSubtitleTimer::PlayerSubtitleTimer(IDecoder* decoder, Notify notify)
    : decoder_(decoder), notify_(std::move(notify)) {}

PlayerSubtitleTimer::~PlayerSubtitleTimer() { DropCurrent(); }

std::string PlayerSubtitleTimer::InfoText(const AVSubtitle& subtitle) {
  const char* text = "";
  if (subtitle.num_rects > 0 && subtitle.rects != nullptr && subtitle.rects[0] != nullptr &&
      subtitle.rects[0]->ass != nullptr) {
    text = subtitle.rects[0]->ass;
  }
  JsonHolder json(cJSON_CreateObject());
  cJSON_AddStringToObject(json.Get(), "type", notify::kOnSubtitleInfo.data());
  cJSON_AddStringToObject(json.Get(), "info", text);
  return JsonToString(json.Get());
}

std::string PlayerSubtitleTimer::ClearText() { return InfoText(AVSubtitle{}); }

void PlayerSubtitleTimer::Command(uint32_t cmd, uint32_t value) {
  switch (cmd) {
    case PLAYERCMD_SETSPEED:
      speed_ = static_cast<int32_t>(value);
      break;
    case PLAYERCMD_SHOWSUBTITLE:
      show_ = value != 0;
      break;
    case PLAYERCMD_RESETSUBTITLE:
      DropCurrent();
      reset_pending_ = true;
      // Whether or not a text was showing: the host clears what it shows at every seek.
      notify_(ClearText());
      break;
    default:
      break;
  }
}

void PlayerSubtitleTimer::DropCurrent() {
  if (current_ != nullptr) {
    frame_.Free();
    decoder_->ReleaseSubtitleBuffer(current_);
    current_ = nullptr;
  }
  start_ = 0;
  end_ = 0;
  shown_ = false;
}

uint32_t PlayerSubtitleTimer::Pass(int64_t video_clock) {
  if (reset_pending_) {
    reset_pending_ = false;
    return kResetSleepMs;
  }
  if (current_ == nullptr) {
    IDecoderSubtitleBuffer* buffer = decoder_->GetSubtitleBuffer(nullptr);
    if (buffer == nullptr) return kNoSubtitleSleepMs;
    if (buffer->GetData() == nullptr || buffer->GetSize() != sizeof(SubtitleFrame)) {
      decoder_->ReleaseSubtitleBuffer(buffer);
      return 0;
    }
    current_ = buffer;
    // The rectangles are this copy's from now on; the buffer's bytes are only overwritten.
    std::memcpy(static_cast<void*>(&frame_), buffer->GetData(), sizeof(frame_));
    start_ = buffer->GetPts();
    end_ = start_ + frame_.subtitle.end_display_time;
    start_ = ScaleBySpeed(start_, speed_);
    end_ = ScaleBySpeed(end_, speed_);
    shown_ = false;
  }
  if (shown_ && !show_) {
    shown_ = false;
    notify_(ClearText());
  }
  if (video_clock < start_) return kBeforeStartSleepMs;
  if (video_clock > end_) {
    const bool was_shown = shown_;
    DropCurrent();
    if (was_shown) notify_(ClearText());
    return 0;
  }
  if (!shown_ && show_) {
    shown_ = true;
    if (frame_.got_subtitle > 0) notify_(InfoText(frame_.subtitle));
    // Freed once sent (its count goes to 0), so the same subtitle is never sent twice.
    frame_.Free();
  }
  // Nothing changes until the clock moves on or a command comes: no reason to spin.
  return kInIntervalWaitMs;
}
