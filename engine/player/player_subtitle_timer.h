// The subtitle render thread's rules apart from its thread: which decoded subtitle is in hand,
// when its text is sent to the host and when it is cleared, by the video clock it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/buffers/subtitle_frame.h"
#include "orvel/decoder.h"

class PlayerSubtitleTimer {
 public:
  // What a pass asks to wait before the next one. After a reset the whole wait is slept; the
  // others end early when the thread is woken (a subtitle decoded, a frame handed over, which
  // moves the clock, a command).
  static constexpr uint32_t kResetSleepMs = 100;  // after a reset (a seek)
  // Nothing decoded waits: a subtitle that comes ready wakes the thread, so the bound only keeps
  // an input without subtitles from waking it 500 times a second.
  static constexpr uint32_t kNoSubtitleSleepMs = 50;
  static constexpr uint32_t kBeforeStartSleepMs = 5;  // the subtitle in hand is not due yet
  static constexpr uint32_t kInIntervalWaitMs = 5;    // it is due until the clock passes its end

  // Receives each onSubtitleInfo text, on the thread that runs the passes.
  using Notify = std::function<void(const std::string& text)>;

  // Takes subtitles from `decoder`, which must outlive the timer.
  PlayerSubtitleTimer(IDecoder* decoder, Notify notify);
  // Frees the subtitle in hand and gives its buffer back.
  ~PlayerSubtitleTimer();
  PlayerSubtitleTimer(const PlayerSubtitleTimer&) = delete;
  PlayerSubtitleTimer& operator=(const PlayerSubtitleTimer&) = delete;

  // PLAYERCMD_SETSPEED (for subtitles taken afterwards), PLAYERCMD_SHOWSUBTITLE and
  // PLAYERCMD_RESETSUBTITLE; any other command is ignored.
  void Command(uint32_t cmd, uint32_t value);
  // One pass at `video_clock`, the speed-scaled time of the frame last handed over; returns the
  // milliseconds to wait before the next pass (0: none).
  uint32_t Pass(int64_t video_clock);

  // {"type":"onSubtitleInfo","info":TEXT}, TEXT the ASS event text of the first rectangle, or
  // empty for a subtitle without one (a bitmap).
  static std::string InfoText(const AVSubtitle& subtitle);
  static std::string ClearText();

 private:
  void DropCurrent();

  IDecoder* const decoder_;
  const Notify notify_;
  int32_t speed_ = 100;
  bool show_ = true;
  // The subtitle in hand: its buffer, and the record taken from it, whose rectangles are this
  // timer's to free.
  IDecoderSubtitleBuffer* current_ = nullptr;
  SubtitleFrame frame_;
  int64_t start_ = 0;  // speed-scaled display interval of the subtitle in hand
  int64_t end_ = 0;
  bool shown_ = false;  // its text went to the host and was not cleared since
  bool reset_pending_ = false;
};
