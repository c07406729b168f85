// The one writer of the GIF container around the image data, used by the
// tool, the benchmarks, the fuzz targets and the tests: each piece is
// appended to a file's bytes in the order a file has them (screen, then
// per image an optional graphic control and the image descriptor, the
// image data as ENCODE_GIF writes it, and the trailer).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

// Entries of the smallest GIF colour table (2 to 256, a power of two) that
// holds n colours.
int table_entries(int n);

// "GIF89a", the logical screen descriptor (8 bits per primary, background
// index 0, no aspect ratio) and the global colour table, padded with black
// to table_entries; no table when `global` is empty.
void put_screen(std::vector<uint8_t>& out, int width, int height,
                const Palette& global);

// The NETSCAPE2.0 application extension: play `count` times more (0:
// for ever).
void put_loop(std::vector<uint8_t>& out, int count);

// A graphic control extension: `disposal` (0 unspecified, 1 keep, 2
// background, 3 previous), `delay` in hundredths of a second, and the
// transparent index when there is one.
void put_control(std::vector<uint8_t>& out, int disposal, int delay,
                 std::optional<int> transparent);

// An image descriptor and its local colour table, padded like the global
// one; no table when `local` is empty. The image data follows it.
void put_image(std::vector<uint8_t>& out, int left, int top, int width,
               int height, bool interlaced, const Palette& local);

void put_trailer(std::vector<uint8_t>& out);

// A still picture: everything ENCODE_GIF expects its caller to have
// written before the image data.
struct GifHeader {
  int width = 0, height = 0;  // screen and image alike: one frame at 0,0
  Palette palette;            // r, g, b triples; padded to a power of two
  std::optional<int> transparent;
  bool interlaced = false;
};

// The bytes up to and including the image descriptor, with a global table
// (of two black entries when the palette is empty).
std::vector<uint8_t> gif_header_bytes(const GifHeader& h);

}  // namespace zoqgif
