// The notification texts of the Decoder and of the Player, and the codes of a failed preparation:
// one place for every "type", so that a misspelt one does not compile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace notify {

// Types the Decoder queues for the Player.
inline constexpr std::string_view kVideoDecodeCompleted = "videoDecodeCompleted";
inline constexpr std::string_view kAudioDecodeCompleted = "audioDecodeCompleted";
inline constexpr std::string_view kSubtitleDecodeCompleted = "subTitileDecodeCompleted";
inline constexpr std::string_view kSeekCompleted = "seekCompleted";
inline constexpr std::string_view kStreamRecordOpen = "streamRecordOpen";
inline constexpr std::string_view kStreamRecordCompleted = "streamRecordCompleted";
inline constexpr std::string_view kStreamRecordCloseAndDelFile = "streamRecordCloseAndDelFile";
// The software decoder could not be opened after the hardware decoder failed.
inline constexpr std::string_view kOnPlayFailed = "onPlayFailed";

// Types the host receives (onPlayPrepare comes from the Decoder and is passed on unchanged).
inline constexpr std::string_view kOnPlayPrepare = "onPlayPrepare";
inline constexpr std::string_view kOnPlayProgress = "onPlayProgress";
inline constexpr std::string_view kOnPlayCompleted = "onPlayCompleted";
inline constexpr std::string_view kOnSeekCompleted = "onSeekCompleted";
inline constexpr std::string_view kOnSubtitleInfo = "onSubtitleInfo";
inline constexpr std::string_view kOnStreamRecordOpen = "onStreamRecordOpen";
inline constexpr std::string_view kOnStreamRecordCompleted = "onStreamRecordCompleted";
inline constexpr std::string_view kOnStreamRecordCloseAndDelFile = "onStreamRecordCloseAndDelFile";

// The "code" of an onPlayPrepare.
enum PrepareCode : int32_t {
  kPrepared = 0,
  kPrepareOpenFailed = 1,  // the input could not be opened or its streams not found
  kPrepareNoStream = 2,    // neither a video nor an audio stream
  kPrepareVideoDecoderFailed = 3,
  kPrepareAudioDecoderFailed = 4,
};

// {"type":"<type>"}: the whole text of every notification that carries nothing else.
inline std::string TypeOnly(std::string_view type) {
  std::string text = "{\"type\":\"";
  text.append(type);
  text.append("\"}");
  return text;
}

// {"type":"onPlayPrepare","code":N}: a failed preparation.
inline std::string PrepareFailed(int32_t code) {
  return "{\"type\":\"onPlayPrepare\",\"code\":" + std::to_string(code) + "}";
}

// The successful onPlayPrepare, its members in the order hosts read them.
inline std::string Prepared(int64_t duration_ms, bool has_audio, bool has_video) {
  return "{\"type\":\"onPlayPrepare\",\"code\":0,\"duration\":" + std::to_string(duration_ms) +
         ",\"hasAudioStream\":" + (has_audio ? "1" : "0") +
         ",\"hasVideoStream\":" + (has_video ? "1" : "0") + "}";
}

}  // namespace notify
