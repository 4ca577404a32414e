// The subtitle render thread: takes the Decoder's subtitles one at a time and tells the host, by
// onSubtitleInfo, to show each text while the video clock lies within its interval and to clear
// it after. Subtitles are never drawn into frames.
#include "engine/decoder/decoder.h"
#include "engine/player/player.h"
#include "engine/player/player_subtitle_timer.h"

void Player::DoSubtitleRenderThread() {
  // Its end frees the subtitle in hand, before the Decoder and its pool go.
  PlayerSubtitleTimer timer(decoder_,
                            [this](const std::string& text) { PushNotify(text.c_str()); });
  while (running_.load(std::memory_order_relaxed)) {
    if (PlayerCommand* command = subtitle_commands_.Pop()) {
      timer.Command(command->cmd, command->value);
      delete command;
    }
    // A stale clock (the video render thread writes it) delays a show or a clear by one pass.
    const uint32_t wait_ms = timer.Pass(video_clock_.load(std::memory_order_relaxed));
    if (wait_ms == PlayerSubtitleTimer::kResetSleepMs) {
      SleepWhileRunning(&subtitle_render_wake_, wait_ms);
    } else if (wait_ms > 0) {
      // A decoded subtitle, a frame handed over (the clock moved), a command or the stop.
      subtitle_render_wake_.Wait(wait_ms);
    }
  }
}
