// Whole GIF files through the module, the way a host program uses it: the
// container is read and written here, and only the image data goes through
// DECODE_GIF and ENCODE_GIF, called by name through the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/composite.hpp"
#include "gif/gif_reader.hpp"
#include "zoqhost.hpp"

namespace zoqgif {

constexpr int64_t kDefaultMaxPixels = int64_t{1} << 28;
// The host's arrays have 32-bit signed byte lengths.
constexpr int64_t kHostMaxBytes = 0x7FFFFFFF;

// Directory of the running binary, where zoq_gif.so is looked for.
std::string self_directory();

// Loads the module into `host`; false with a reason.
bool load_module(zoqhost::Host& host, const std::string& path,
                 std::string& error);

// One image of a file, decoded and put into picture order.
struct DecodedFrame {
  FrameSpec spec;
  std::vector<uint8_t> indices;  // width * height, top row first
  // Empty when every pixel was decoded; otherwise non-zero where the
  // stream delivered a pixel.
  std::vector<uint8_t> drawn;
  bool decoded = false;  // false when the image was skipped
};

// Decodes image `index` of `file` from `unit` (a read unit over the file's
// bytes). Problems go to `problems` with their byte offsets; returns false
// when the frame is damaged or skipped. The unit is left just past the
// image data.
bool decode_frame(zoqhost::Host& host, int unit, const GifFile& file,
                  size_t index, int64_t max_pixels, DecodedFrame& out,
                  std::vector<Warning>& problems);

// The palette that image `index` uses: its local table, else the global.
const Palette& frame_palette(const GifFile& file, size_t index);

// Canvas size: the logical screen, or the frames' extent when the screen
// has no area.
void canvas_size(const GifFile& file, int& width, int& height);

// Writes `header` through a write unit over memory, then calls ENCODE_GIF
// on that unit with `array` (width x height bytes) as the raster. Returns
// the unit's bytes, the whole GIF file; false with a reason.
bool encode_gif(zoqhost::Host& host, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& array, int width, int height,
                std::vector<uint8_t>& gif, std::string& error);

// Calls `routine` (DECODE_GIF or ENCODE_GIF) with the unit and the array.
zoqhost::CallResult call_on_unit(zoqhost::Host& host, const char* routine,
                                 int unit, zoqhost::Var& array);

// Text of a call's messages, one per line, as the host showed them.
std::string message_lines(const zoqhost::CallResult& r);

}  // namespace zoqgif
