// The subtitle render thread: takes the Decoder's subtitles one at a time and tells the host, by
// onSubtitleInfo, to show each text while the video clock lies within its interval and to clear
// it after. Subtitles are never drawn into frames.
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
    const uint32_t sleep_ms = timer.Pass(video_clock_.load(std::memory_order_relaxed));
    if (sleep_ms > 0) SleepWhileRunning(sleep_ms);
  }
}
