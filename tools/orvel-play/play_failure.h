// Why a play failed, for orvel-play to say: what each code of a failed onPlayPrepare means, and
// what FFmpeg says when orvel-play opens the input itself.
#pragma once

#include <string>

// What the "code" of a failed onPlayPrepare means.
std::string PrepareCodeText(int code);

// Why the input `url` cannot be opened, as FFmpeg says when orvel-play opens it the way the engine
// does (the same protocols, time limits and probe; the user agent and headers of the
// configuration document `config`): "cannot open URL: FFmpeg's error (its last messages)", or
// "the streams of the input were not found: ...". The URL is shown without user info and query.
// Empty when the input opens now. A host of the library alone gets no trace log from it, so the
// engine's own words are not to be had; this is the same question asked again.
std::string OpenFailureReason(const std::string& url, const std::string& config);
