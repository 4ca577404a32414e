// The video-information document: its keys, the referer and playurl rules, its loggable form,
// and the player configuration document.
#include "host/video_info.h"

#include <cstring>
#include <map>

#include "core/codec.h"
#include "core/json.h"
#include "core/text_utils.h"
#include "engine/loggable_url.h"
#include "engine/player_config.h"

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there and count as
// a control byte.
bool HasControlByte(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Ignores ASCII case, so "Referer" is masked in the log like "referer". Elements of an array have
// no name and match nothing.
bool NameIs(const char* name, const char* key) {
  return name != nullptr && ToLowerAscii(MultiByteToWide(CP_UTF8, name)) ==
                                ToLowerAscii(MultiByteToWide(CP_UTF8, key));
}

}  // namespace

// On text that is no JSON, `info` is left untouched. Otherwise each field is set, with a default
// for a missing key, and two rules follow: the referer is added to the headers, and a playurl with
// a file replaces videourl.
bool ReadVideoInfo(const std::string& text, const std::string& redirectHost, VideoInfo* info) {
  const JsonHolder json(cJSON_Parse(text.c_str()));
  const cJSON* root = json.Get();
  if (root == nullptr) return false;
  info->enable_stream_record = JsonGetInt(root, "enable_stream_record", 0) != 0;
  info->stream_Record_file_max_counts = JsonGetInt(root, "stream_Record_file_max_counts", 1);
  info->audioTrackLanguage = JsonGetString(root, "audioTrackLanguage", "");
  info->subtitleTrackLanguage = JsonGetString(root, "subtitleTrackLanguage", "");
  info->videourl = JsonGetString(root, "videourl", "");
  info->user_agent = JsonGetString(root, "user_agent", "");
  info->headers = JsonGetString(root, "headers", "");
  const std::string referer = JsonGetString(root, "referer", "");
  if (!referer.empty()) {
    // The newline goes only between entries: headers "A: 1" and referer "b" give "A: 1\nReferer:
    // b".
    if (!info->headers.empty()) info->headers += "\n";
    info->headers += "Referer: " + referer;
  }
  info->output_width = JsonGetInt(root, "output_width", -1);
  info->output_height = JsonGetInt(root, "output_height", -1);
  const std::string playurl = JsonGetString(root, "playurl", "");
  if (!playurl.empty()) {
    std::map<std::string, std::string> query;
    ParseUrlQuery(playurl, &query);
    const std::string file = GetMapValue(query, "file", "");
    if (!file.empty()) {
      const auto host = query.find("host");
      const std::string url = "http://" +
                              (host != query.end() ? UrlDecode(host->second) : redirectHost) +
                              "/redirect/video/" + file;
      // A decoded "%0D%0A" would end the request line and start a header of the host's making.
      if (!HasControlByte(url)) info->videourl = url;
    }
  }
  return true;
}

// Changes a parsed copy, not the caller's text, and looks at top-level strings only. Text that
// does not parse is not echoed, just its length.
std::string LoggableVideoInfo(const std::string& text) {
  const JsonHolder json(cJSON_Parse(text.c_str()));
  cJSON* root = json.Get();
  if (root == nullptr) return "(no JSON, " + std::to_string(text.size()) + " bytes)";
  for (cJSON* item = root->child; item != nullptr; item = item->next) {
    if (!cJSON_IsString(item) || item->valuestring == nullptr) continue;
    std::string shown;
    if (NameIs(item->string, "headers") || NameIs(item->string, "referer")) {
      shown = "(" + std::to_string(strlen(item->valuestring)) + " bytes)";
    } else if (NameIs(item->string, "videourl") || NameIs(item->string, "playurl")) {
      shown = LoggableUrl(item->valuestring);
    } else {
      continue;
    }
    // `shown` is complete before this call, which may overwrite or free the old valuestring.
    cJSON_SetValuestring(item, shown.c_str());
  }
  return JsonToString(root);
}

// Fields not set here keep PlayerConfig's defaults. The video URL and the output size are not
// copied into this document.
std::string PlayerConfigDocument(const VideoInfo& info, const std::string& init_status) {
  PlayerConfig config;
  config.user_agent = info.user_agent;
  config.headers = info.headers;
  config.audio_track_language = info.audioTrackLanguage;
  config.subtitle_track_language = info.subtitleTrackLanguage;
  config.enable_stream_record = info.enable_stream_record;
  config.stream_record_max_counts = info.stream_Record_file_max_counts;
  config.init_status = init_status;
  return config.ToJson();
}
