// --lossy: changes a frame's indices, within a loss, so that ENCODE_GIF's
// greedy LZW matches grow and it emits fewer codes.
//
// The planner replays ENCODE_GIF's string table exactly: 9-bit codes at
// first, the clear code at the start, strings 258 to 4095, and a clear code
// (with a fresh table) at the first string not found once code 4095 is
// taken. At each code it takes the longest string of the table whose pixels
// all stay within the loss allowed at that level of the colours the viewer
// should see (or an estimate of them), measured through the palette (with the
// error of the pixels before carried on, when diffusion is asked for); among
// strings of one length, the one of least loss. It writes those pixels and goes
// on with the pixel after them, which it picks so that the string does not
// go on: ENCODE_GIF, fed the planned indices, then makes exactly the planned
// matches and emits exactly the planned codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

constexpr int kMaxLossy = 200;

// Table entries the search for one code may look at before it takes the
// longest string found so far. A code covers one pixel at least, so the
// plan's work stays within about this many entries per pixel (plus one
// scan of a node's children, at most 256, to end the search, and the
// candidates for its first index), however the table has grown.
constexpr int64_t kSearchBudget = 4096;

struct LossyFrame {
  int width = 0, height = 0;
  // The stream carries the rows in interlaced pass order; errors are then
  // carried along rows only.
  bool interlaced = false;
  const uint8_t* indices = nullptr;  // width * height, picture order
  const Palette* palette = nullptr;  // r, g, b triples
  std::optional<int> transparent;
  // r, g, b, a that the viewer should see at each pixel, when it is known
  // better than the indices' colours (the picture before colour reduction).
  // A pixel may then move up to the loss further from it than its own
  // index is, so an index nearer to it is always welcome. Null: the planner
  // estimates it from the frame (see lossy.cpp) and also keeps each pixel
  // within three times the loss of its own colour. Whether a pixel is
  // transparent follows the indices either way.
  const uint8_t* target = nullptr;
  // r, g, b, a that shows through the transparent index at each pixel (the
  // canvas under a frame of an animation); null: nothing, transparent.
  // Where it is opaque, the transparent index is one more colour to choose.
  const uint8_t* behind = nullptr;
  // The share of each pixel's error (aim less colour) carried to the
  // pixels after and below it, 0 to 1. Carrying it keeps the colour of an
  // area right on average, as dithering does; at equal PSNR it costs bytes
  // (on photos, up to a fifth more at 0.5), so it is off unless asked for.
  double diffusion = 0;
  // Table entries the search for one code may look at (see kSearchBudget).
  int64_t search_budget = kSearchBudget;
};

struct LossyPlan {
  std::vector<uint8_t> indices;  // picture order
  // Codes ENCODE_GIF emits for them: the clear codes and the end code
  // included.
  int64_t codes = 0;
  int64_t changed = 0;  // pixels given another index
  // Table entries the search looked at: at most about
  // kSearchBudget + 512 per pixel, whatever the picture.
  int64_t work = 0;
};

// The largest colour distance (Euclidean, in r, g, b from 0 to 255) a pixel
// may take at `level`, 0 to kMaxLossy.
double lossy_distance(int level);

// Plans the frame at `level` (0: the indices as they are).
LossyPlan plan_lossy(const LossyFrame& frame, int level);

// The codes ENCODE_GIF emits when fed these bytes in this order, the clear
// codes and the end code included.
int64_t lzw_code_count(const uint8_t* bytes, size_t n);

}  // namespace zoqgif
