// Shrinking an animation under --lossy beyond each frame's pixels: frames
// within the loss of the frame shown before them merge into it, and
// --max-size searches the settings for the best file that fits.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zoqgif {

struct MergedFrames {
  std::vector<size_t> kept;  // indices of the frames kept, in order
  std::vector<int> delays;   // one per kept frame, its own and the merged
};

// Frames (r, g, b, a per pixel, all of one size) that lie within the loss
// of `level` of the last frame kept before them merge into it, their delays
// added to its delay: no pixel's colour may be further from the kept
// frame's than lossy_distance(level), and no pixel may change between
// transparent and opaque. Each frame is compared with the frame kept, not
// with the one just before, so that small changes cannot add up unseen. A
// merge that would take a delay past 65535 hundredths (the most a GIF
// holds) is not made. Level 0 merges only frames that are equal.
MergedFrames merge_near_duplicates(
    const std::vector<std::vector<uint8_t>>& rgba,
    const std::vector<int>& delays, int level);

// One setting tried by the size search and the bytes it made.
struct SizeTrial {
  int level = 0;
  int colours = 0;
  int64_t bytes = 0;
};

struct SizeChoice {
  int level = 0;
  int colours = 0;
  int64_t bytes = 0;
  // False when even the strongest setting is over the budget: the choice
  // is then the smallest result tried.
  bool fits = false;
  std::vector<SizeTrial> trials;  // in the order tried
};

// Makes the file at a lossy level and a number of colours and returns its
// size in bytes (or -1 when it cannot be made).
using SizeOf = std::function<int64_t(int level, int colours)>;

// --max-size: the best setting whose file is at most `budget` bytes. The
// file as asked (level `level`, `colours` colours) first; then the lossy
// level is searched upwards from it, by halving the interval, for the
// least that fits; when even the strongest level does not, the colours are
// halved (down to 2) at that level until the file fits, and the level is
// searched again at that number of colours. Sizes are taken to fall as the
// level rises and the colours fall; where they do not, the search still
// ends with a setting it tried.
SizeChoice search_max_size(int64_t budget, int level, int colours,
                           const SizeOf& size_of);

}  // namespace zoqgif
