// Why the player process's play failed: the reason the engine wrote into the trace log.
#pragma once

#include <cstdint>
#include <string>

// The trace log of the product library in the user's log folder, which the player process writes
// ("<data folder>/Orvel/logs/playersdk/OrvelVideoPlayer64.log"); empty when no folder is known.
std::string ProductTraceLogPath();

// The size of the file at `path` now; 0 when there is none.
uint64_t TraceLogSize(const std::string& path);

// The reason the engine logged for a failed preparation, from the lines that process `pid` wrote
// into the trace log at `path` after its first `offset` bytes (its size before the play began, so
// that a process of an earlier run with the same id does not count): the input that could not
// be opened with FFmpeg's error and its own messages ("cannot open URL: Server returned 404 Not
// Found (HTTP error 404 Not Found)"), or the input whose streams were not found. Empty when the
// lines name none.
std::string LoggedFailureReason(const std::string& path, uint64_t offset, long pid);
