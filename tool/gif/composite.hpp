// Frames over the logical screen as browsers show them: each frame's
// disposal (none, keep, restore to background, restore to previous) is
// applied before the next one is drawn, transparent pixels leave the canvas
// as it is, and frames are clipped to the screen. The canvas starts fully
// transparent and "background" restores to transparent, as browsers do.
//
// Cost follows the frames' own areas: a frame draws only the rows its
// stream delivered, and "restore to previous" keeps only the parts of rows
// the frame drew on, not the canvas.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

struct FrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0;
  std::optional<int> transparent;
  const Palette* palette = nullptr;  // null or empty: every index is black
};

// The FrameSpec of any frame record with a rectangle, a disposal and a
// transparent index, drawn with `palette`, which must outlive it.
template <typename Frame>
FrameSpec frame_spec(const Frame& f, const Palette& palette) {
  FrameSpec spec;
  spec.left = f.left;
  spec.top = f.top;
  spec.width = f.width;
  spec.height = f.height;
  spec.disposal = f.disposal;
  spec.transparent = f.transparent;
  spec.palette = &palette;
  return spec;
}

// The pixels of one frame, as far as its stream delivered them. The stream
// carries rows top first (an interlaced one in pass order), and a short
// stream delivers only its first `delivered` pixels.
struct FramePixels {
  const uint8_t* data = nullptr;  // null: nothing to draw
  int width = 0, height = 0;
  int64_t delivered = 0;  // in stream order, at most width * height
  bool interlaced = false;
  bool from_array = false;  // data is a DECODE_GIF array, bottom row first

  // A DECODE_GIF array as the module left it.
  static FramePixels array(const uint8_t* data, int width, int height,
                           bool interlaced, int64_t delivered);
  // A whole picture, top row first.
  static FramePixels picture(const uint8_t* data, int width, int height);

  // Calls draw(y, row, n) for every picture row y the stream reached, with
  // the row's pixels of which the first n were delivered.
  template <typename Draw>
  void for_each_row(Draw draw) const {
    if (!data || width <= 0 || height <= 0) return;
    const int64_t w = width;
    const int64_t full = delivered / w;
    const int64_t rows = std::min<int64_t>(height, full + (delivered % w != 0));
    for (int64_t s = 0; s < rows; ++s) {
      const int y = interlaced ? interlaced_row(static_cast<int>(s), height)
                               : static_cast<int>(s);
      const uint8_t* row =
          data + static_cast<size_t>(from_array ? height - 1 - s : y) *
                     static_cast<size_t>(w);
      draw(y, row, static_cast<int>(s < full ? w : delivered % w));
    }
  }
};

// Work the compositor did, for tests of its cost.
struct CompositeStats {
  int64_t pixels_drawn = 0;    // frame pixels looked at while drawing
  int64_t bytes_saved = 0;     // canvas bytes kept for "restore to previous"
  int64_t bytes_restored = 0;  // and put back
  int64_t bytes_cleared = 0;   // cleared by "restore to background"
  int64_t rows_stored = 0;     // canvas rows that took memory
};

class Compositor {
 public:
  Compositor(int screen_width, int screen_height);

  // Draws what a frame delivered. A frame with nothing to draw still
  // counts for disposal, unless it is a DECODE_GIF array that was never
  // decoded (null data from FramePixels::array).
  void add(const FrameSpec& f, const FramePixels& pixels);
  // A whole frame, indices in picture order, top row first; null draws
  // nothing.
  void add(const FrameSpec& f, const uint8_t* indices);

  int width() const { return w_; }
  int height() const { return h_; }
  // Row y of the canvas: r, g, b, a per pixel. A row is stored only once a
  // frame draws on it, so a huge screen that the frames barely cover costs
  // memory only for what they drew.
  const uint8_t* row(int y) const;
  // The whole canvas, top row first.
  std::vector<uint8_t> rgba() const;
  bool any_transparent() const;
  const CompositeStats& stats() const { return stats_; }

 private:
  // The part of a canvas row that a "restore to previous" frame drew over,
  // as it was before.
  struct Saved {
    int y;
    std::vector<uint8_t> pixels;  // r, g, b, a from the frame's left edge
  };
  uint8_t* drawable_row(int y);
  void dispose();

  int w_, h_;
  std::vector<std::vector<uint8_t>> rows_;  // empty row: transparent
  std::vector<Saved> saved_;
  std::vector<uint8_t> clear_row_;
  std::optional<FrameSpec> last_;
  CompositeStats stats_;
};

// The picture, top row first, from a DECODE_GIF array: the array holds the
// stream's rows bottom row first, and an interlaced stream's rows come in
// pass order.
std::vector<uint8_t> picture_from_array(const uint8_t* array, int width,
                                        int height, bool interlaced);

// The array ENCODE_GIF needs so that the stream carries the picture's rows
// top first, or in interlaced pass order.
std::vector<uint8_t> array_from_picture(const uint8_t* picture, int width,
                                        int height, bool interlaced);

}  // namespace zoqgif
