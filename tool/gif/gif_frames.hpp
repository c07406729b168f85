// A whole GIF as the frames a viewer shows: every image decoded through
// DECODE_GIF and composited, with its delay and the file's loop count; and
// the frames an output of one frame needs, decoded in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "budget.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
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

// The frames of one file decoded in order and drawn over its canvas (or
// not drawn, when the output is a frame's raw indices), from the first
// frame whose pixels can show in what is written.
class FramePlayer {
 public:
  // As for FrameDecoder; all must outlive the player. `draw` false: the
  // frames are decoded but not composited, and no canvas is kept.
  FramePlayer(zoqhost::Host& host, const std::vector<uint8_t>& bytes,
              const GifFile& file, Budget& budget, bool draw);

  // The first frame to decode for an output of frames up to `last`: 0
  // when `every` frame is written; `last` when frames are not drawn;
  // otherwise the last frame up to `last` that hides every frame before
  // it, once it is known to decode whole (it is then not decoded again).
  size_t first_needed(size_t last, bool every);

  // Decodes frame `index` (the frames from first_needed on, in order)
  // and draws it, unless it would pass the run's pixel budget: the canvas
  // then stays as the frames before it made it. Problems go to `problems`.
  const DecodedFrame& play(size_t index, std::vector<Warning>& problems);

  const Compositor& canvas() const { return canvas_; }

 private:
  const GifFile& file_;
  Budget& budget_;
  bool draw_;
  FrameDecoder decoder_;
  Compositor canvas_;
  std::optional<size_t> ahead_;  // decoded whole by first_needed
};

}  // namespace zoqgif
