// A whole GIF as the frames a viewer shows: every image decoded through
// DECODE_GIF and composited, with its delay and the file's loop count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"
#include "zoqhost.hpp"

namespace zoqgif {

struct GifFrames {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rgba;  // one canvas per image
  std::vector<int> delays;                 // hundredths of a second
  std::optional<int> loop;  // NETSCAPE2.0 loop count, when the file has one
};

// The NETSCAPE2.0 (or ANIMEXTS1.0) loop count of a parsed file.
std::optional<int> loop_count(const GifFile& f);

// Decodes `bytes` into `out`. Canvases and images are held to max_pixels
// each, and all the canvases together to max_pixels * 4 bytes of RGBA.
// Defects of the file go to `problems` and what can be decoded is kept;
// false with a reason when there is nothing to make frames of.
bool read_gif_frames(zoqhost::Host& host, const std::vector<uint8_t>& bytes,
                     int64_t max_pixels, GifFrames& out,
                     std::vector<Warning>& problems, std::string& error);

}  // namespace zoqgif
