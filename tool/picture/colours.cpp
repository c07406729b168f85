/*
 * Turns a picture of whatever stored layout into RGBA bytes, cuts its alpha down to opaque or
 * fully transparent, and counts the distinct colours left. All three steps share one layout of
 * four bytes a pixel. The count looks at alpha only to tell zero from the rest, so pixels should
 * pass the alpha rule before they are counted.
 */
#include "picture/colours.hpp"

#include <algorithm>

namespace zoqgif {

std::vector<uint8_t> rgba_of(const Image& img) {
  // Pixels past those stored (a picture whose data ended early) stay
  // transparent, as a cut GIF's undelivered pixels do.
  const size_t n = std::min(
      static_cast<size_t>(img.width) * img.height,
      img.pixels.size() / static_cast<size_t>(std::max(img.channels, 1)));
  std::vector<uint8_t> out(static_cast<size_t>(img.width) * img.height * 4);
  const uint8_t* s = img.pixels.data();
  uint8_t* d = out.data();
  if (img.paletted) {
    // Indices beyond the palette show black, as GIF viewers do.
    const size_t entries = img.palette.size() / 3;
    for (size_t i = 0; i < n; ++i, d += 4) {
      const size_t v = s[i];
      if (v < entries) {
        d[0] = img.palette[3 * v];
        d[1] = img.palette[3 * v + 1];
        d[2] = img.palette[3 * v + 2];
      } else {
        d[0] = d[1] = d[2] = 0;
      }
      // The alpha list may stop before the palette does; an index past its end is opaque.
      d[3] = v < img.palette_alpha.size() ? img.palette_alpha[v] : 255;
    }
    return out;
  }
  for (size_t i = 0; i < n; ++i, d += 4, s += img.channels) {
    switch (img.channels) {
      case 1:
        d[0] = d[1] = d[2] = s[0];
        d[3] = 255;
        break;
      case 2:
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
        break;
      case 3:
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
        break;
      default:
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = s[3];
    }
  }
  return out;
}

size_t apply_alpha_rule(std::vector<uint8_t>& rgba) {
  size_t partial = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) {
    uint8_t& a = rgba[i];
    if (a == 255) continue;
    if (a != 0) ++partial;
    if (a < 128) {
      // The colour is cleared too, so transparent pixels are all the same four bytes. Alpha 127
      // ends here, 128 becomes 255.
      rgba[i - 3] = rgba[i - 2] = rgba[i - 1] = 0;
      a = 0;
    } else {
      a = 255;
    }
  }
  return partial;
}

ColourCount::ColourCount() : seen_(size_t{1} << 18, 0) {}

void ColourCount::add(const uint8_t* rgba, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, rgba += 4) {
    if (rgba[3] == 0) {
      // Adds one only the first time, across all calls.
      count_ += !transparent_;
      transparent_ = true;
      continue;
    }
    const uint32_t rgb =
        (uint32_t{rgba[0]} << 16) | (uint32_t{rgba[1]} << 8) | rgba[2];
    // Colour 0x000041 is 65: word 1, bit 1.
    uint64_t& word = seen_[rgb >> 6];
    const uint64_t bit = uint64_t{1} << (rgb & 63);
    count_ += (word & bit) == 0;
    word |= bit;
  }
}

}  // namespace zoqgif
