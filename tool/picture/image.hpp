// A picture as every reader makes it and every writer takes it, and the
// palette a paletted picture or a GIF colour table holds: the ground that
// picture/ and gif/ stand on.
#pragma once

#include <cstdint>
#include <vector>

namespace zoqgif {

// Colour table entries as r, g, b triples.
using Palette = std::vector<uint8_t>;

struct Image {
  int width = 0, height = 0;
  // 1 grey, 3 RGB, 4 RGBA; a paletted image has 1 (an index per pixel).
  int channels = 0;
  std::vector<uint8_t> pixels;
  bool paletted = false;
  Palette palette;                     // paletted only: r, g, b triples
  std::vector<uint8_t> palette_alpha;  // paletted only; may be shorter
};

}  // namespace zoqgif
