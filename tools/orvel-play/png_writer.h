// A small PNG writer for frames the tool saves: RGBA pixels stored uncompressed.
#pragma once

#include <cstdint>
#include <string>

// Writes `width` x `height` RGBA pixels (rows of width x 4 bytes, top row first) to `path`.
bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height);
