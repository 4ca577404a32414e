// The video-information document that a host passes on the command line (`videoinfo`), and the
// player configuration document built from it for the facade.
#pragma once

#include <cstdint>
#include <string>

struct VideoInfo {
  std::string videourl;  // empty: no player
  std::string user_agent;
  std::string headers;  // lines joined by "\n"
  int32_t output_width = -1;
  int32_t output_height = -1;
  std::string audioTrackLanguage;
  std::string subtitleTrackLanguage;
  bool enable_stream_record = false;
  int32_t stream_Record_file_max_counts = 0;  // 1 once a document is read
};

// Reads the keys of the JSON text `text` (matched without regard to case; a missing key or one
// of the wrong type gives its default) into `*info`. A "referer" is added to the headers; a
// "playurl" whose query has a non-empty "file" replaces the URL with
// "http://" + UrlDecode(host) + "/redirect/video/" + file, `redirectHost` standing in for a
// missing "host" (a URL with a control byte in it is not taken). False, `*info` unchanged, when
// the text is no JSON.
bool ReadVideoInfo(const std::string& text, const std::string& redirectHost, VideoInfo* info);

// The document as the trace log may show it: URLs without user info and query, the headers and
// the referer by their length only.
std::string LoggableVideoInfo(const std::string& text);

// The facade's configuration: user_agent, headers, audio_track_language, subtitle_track_language
// (each only when not empty), enable_stream_record, stream_Record_file_max_counts, init_status.
std::string PlayerConfigDocument(const VideoInfo& info, const std::string& init_status);
