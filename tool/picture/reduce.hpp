// Colour reduction: frames of RGBA pixels reduced together to a palette of
// at most `colours` entries. The quantizer is libimagequant when the tool is
// built with it (zoq-gif is then GPL-3.0-or-later); otherwise reduce_colours
// refuses and names the package, so the rest of the tool stays MIT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoqgif {

// One frame as the quantizer remapped it.
struct ReducedFrame {
  std::vector<uint8_t> palette;  // r, g, b, a per entry
  std::vector<uint8_t> indices;  // one per pixel
};

struct Reduction {
  // In the order the frames were given. The quantizer refines its palette
  // while it remaps, so frames may differ in a few entries.
  std::vector<ReducedFrame> frames;
  int quality = -1;  // the quantizer's 0..100 figure; -1 when it gave none
};

// True when this build can reduce colours.
bool can_reduce_colours();

// Reduces `frames` (each width * height RGBA pixels, alpha 0 or 255) to one
// palette of at most `colours` (2..256) entries with dithering of `dither`
// (0 off .. 1 full Floyd-Steinberg). False with a reason.
bool reduce_colours(const std::vector<const uint8_t*>& frames, int width,
                    int height, int colours, double dither, Reduction& out,
                    std::string& error);

// What reduce_to_fit found and did.
struct ColourFit {
  size_t before = 0;  // distinct colours of all the frames together
  bool reduced = false;
  size_t after = 0;
  int quality = -1;  // the quantizer's
};

// Reduces `frames` (each width * height RGBA pixels after the alpha rule)
// together by reduce_colours to tables of at most `colours` entries with
// `dither`, every pixel given its entry's colour. Called only once the
// frame plan found that the exact colours do not fit. False with the
// quantizer's reason.
bool reduce_to_fit(std::vector<std::vector<uint8_t>>& frames, int width,
                   int height, int colours, double dither, ColourFit& fit,
                   std::string& error);

}  // namespace zoqgif
