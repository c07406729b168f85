// Colours as a GIF can hold them: every pixel opaque or fully transparent,
// and at most 256 distinct colours to a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/image.hpp"

namespace zoqgif {

// An RGBA picture (r, g, b, a per pixel, top row first), whatever it was
// read as: grey, RGB, or palette indices with their palette and alpha.
std::vector<uint8_t> rgba_of(const Image& img);

// GIF has one transparent index and no partial alpha: alpha below 128
// becomes a transparent pixel (0, 0, 0, 0), the rest opaque. Returns how
// many pixels had an alpha other than 0 and 255.
size_t apply_alpha_rule(std::vector<uint8_t>& rgba);

// Distinct colours of RGBA pixels after the alpha rule, the transparent
// pixel counting as one colour, over one picture or many.
class ColourCount {
 public:
  ColourCount();
  void add(const uint8_t* rgba, size_t pixels);
  size_t count() const { return count_; }
  bool transparent() const { return transparent_; }

 private:
  std::vector<uint64_t> seen_;  // a bit for each of the 2^24 colours
  size_t count_ = 0;
  bool transparent_ = false;
};

// The colour of an RGBA pixel as one word, 0 for a transparent pixel.
inline uint32_t colour_key(const uint8_t* p) {
  if (p[3] == 0) return 0;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | 0xFF;
}

}  // namespace zoqgif
