// Everything ENCODE_GIF expects the caller to have written before the image
// data: header, logical screen descriptor, global colour table, an optional
// graphic control extension and the image descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

struct GifHeader {
  int width = 0, height = 0;  // screen and image alike: one frame at 0,0
  Palette palette;            // r, g, b triples; padded to a power of two
  std::optional<int> transparent;
  bool interlaced = false;
};

// Entries of the smallest GIF colour table (2 to 256, a power of two) that
// holds n colours.
int table_entries(int n);

// The bytes up to and including the image descriptor.
std::vector<uint8_t> gif_header_bytes(const GifHeader& h);

}  // namespace zoqgif
