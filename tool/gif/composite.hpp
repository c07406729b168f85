// Frames over the logical screen as browsers show them: each frame's
// disposal (none, keep, restore to background, restore to previous) is
// applied before the next one is drawn, transparent pixels leave the canvas
// as it is, and frames are clipped to the screen. The canvas starts fully
// transparent and "background" restores to transparent, as browsers do.
#pragma once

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

class Compositor {
 public:
  Compositor(int screen_width, int screen_height);

  // Draws a frame whose indices are in picture order, top row first. When
  // `drawn` is given, only pixels whose byte there is non-zero are drawn
  // (a damaged frame's missing pixels keep the canvas). Null `indices`
  // draws nothing but still counts as a frame for disposal.
  void add(const FrameSpec& f, const uint8_t* indices,
           const uint8_t* drawn = nullptr);

  int width() const { return w_; }
  int height() const { return h_; }
  // Row y of the canvas: r, g, b, a per pixel. A row is stored only once a
  // frame draws on it, so a huge screen that the frames barely cover costs
  // memory only for what they drew.
  const uint8_t* row(int y) const;
  // The whole canvas, top row first.
  std::vector<uint8_t> rgba() const;
  bool any_transparent() const;

 private:
  using Rows = std::vector<std::vector<uint8_t>>;  // empty row: transparent
  uint8_t* drawable_row(int y);
  void dispose();

  int w_, h_;
  Rows rows_;
  Rows saved_;  // the canvas before a "restore to previous" frame
  std::vector<uint8_t> clear_row_;
  std::optional<FrameSpec> last_;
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
