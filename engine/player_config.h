// The members of the player configuration document that the Decoder reads and the facade passes
// on to its Player: names matched without regard to case, a missing or mistyped member taking
// its default.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/json_holder.h"

struct PlayerConfig {
  std::string user_agent;
  std::string headers;
  std::string audio_track_language;
  std::string subtitle_track_language;
  bool enable_stream_record = false;  // any non-zero number
  int32_t stream_record_max_counts = 1;
  std::string init_status;  // itself a JSON text

  // A text that does not parse (or null) gives every default.
  static PlayerConfig Parse(const char* json) {
    PlayerConfig config;
    JsonHolder document(cJSON_Parse(json ? json : ""));
    if (document.IsNull()) return config;
    const cJSON* root = document.Get();
    config.user_agent = JsonGetString(root, "user_agent", "");
    config.headers = JsonGetString(root, "headers", "");
    config.audio_track_language = JsonGetString(root, "audio_track_language", "");
    config.subtitle_track_language = JsonGetString(root, "subtitle_track_language", "");
    config.enable_stream_record = JsonGetInt(root, "enable_stream_record", 0) != 0;
    config.stream_record_max_counts = JsonGetInt(root, "stream_Record_file_max_counts", 1);
    config.init_status = JsonGetString(root, "init_status", "");
    return config;
  }

  // The document as the facade hands it on: the four texts only when not empty, then
  // enable_stream_record (0 or 1), stream_Record_file_max_counts and init_status, in that order.
  std::string ToJson() const {
    JsonHolder document(cJSON_CreateObject());
    cJSON* root = document.Get();
    if (root == nullptr) return "{}";
    const auto add_if_set = [root](const char* key, const std::string& value) {
      if (!value.empty()) cJSON_AddStringToObject(root, key, value.c_str());
    };
    add_if_set("user_agent", user_agent);
    add_if_set("headers", headers);
    add_if_set("audio_track_language", audio_track_language);
    add_if_set("subtitle_track_language", subtitle_track_language);
    cJSON_AddNumberToObject(root, "enable_stream_record", enable_stream_record ? 1 : 0);
    cJSON_AddNumberToObject(root, "stream_Record_file_max_counts", stream_record_max_counts);
    cJSON_AddStringToObject(root, "init_status", init_status.c_str());
    return JsonToString(root);
  }
};
