// The GIF container around the image data: header, logical screen, colour
// tables, extensions, image descriptors and the trailer. The LZW data itself
// is the module's; here we only walk its sub-blocks to learn where it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zoqgif {

// A defect found at a byte offset of the file. A container defect (bytes
// after the trailer, no trailer, a frame clipped to the screen) leaves
// every pixel as the file means it; damage (truncated or undecodable data,
// a file that is not a GIF) leaves pixels missing or wrong.
struct Warning {
  enum Kind { kDamage, kContainer };
  int64_t offset = 0;
  std::string text;
  Kind kind = kDamage;
};

// True when any of `ws` is damage.
bool any_damage(const std::vector<Warning>& ws);

// Colour table entries as r, g, b triples.
using Palette = std::vector<uint8_t>;

struct GraphicControl {
  int64_t offset = 0;  // of the 0x21 introducer
  int disposal = 0;    // 0 unspecified, 1 keep, 2 background, 3 previous
  bool user_input = false;
  bool has_transparent = false;
  int transparent = 0;
  int delay = 0;  // hundredths of a second
};

struct Extension {
  int64_t offset = 0;  // of the 0x21 introducer
  int label = 0;
  // The data sub-blocks without their length bytes, joined, and each one's
  // length: no more memory than the file spends on them, however many.
  std::vector<uint8_t> data;
  std::vector<uint8_t> lengths;
  bool complete = false;  // ended by a block terminator

  size_t sub_blocks() const { return lengths.size(); }
  // Where sub-block i starts in `data`.
  size_t start(size_t i) const;
  std::vector<uint8_t> block(size_t i) const;
};

struct ImageInfo {
  int64_t offset = 0;  // of the 0x2C separator
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool sorted = false;
  bool has_lct = false;
  int lct_entries = 0;
  Palette lct;
  std::optional<GraphicControl> control;  // the last one before the image
  int64_t data_offset = -1;  // LZW minimum code size byte; -1 when absent
  int min_code_size = -1;
  int64_t data_end = -1;   // just past the block terminator (or end of file)
  int64_t data_bytes = 0;  // sum of sub-block lengths
  int sub_blocks = 0;      // data sub-blocks, terminator not counted
  bool data_complete = false;  // terminator found
};

// One item of the stream, in file order.
struct Item {
  enum Kind { kExtension, kImage, kTrailer } kind;
  size_t index = 0;  // into extensions or images
};

struct GifFile {
  bool is_gif = false;      // starts with "GIF"
  std::string version;      // "87a", "89a" or what was found
  bool has_screen = false;  // the logical screen descriptor was read
  int screen_width = 0, screen_height = 0;
  bool has_gct = false;
  int gct_entries = 0;
  bool gct_sorted = false;
  int colour_resolution = 0;  // bits per primary
  int background = 0;
  int aspect = 0;
  Palette gct;
  std::vector<Extension> extensions;
  std::vector<ImageInfo> images;
  std::vector<Item> items;
  bool has_trailer = false;
  int64_t trailer_offset = -1;
  int64_t file_size = 0;
  std::vector<Warning> warnings;
};

// The most extensions and images parse_gif follows: far more than any real
// animation has, and few enough that a file of nothing but tiny blocks
// cannot make their records cost many times the file's size.
constexpr size_t kMaxBlocks = size_t{1} << 20;

// Parses the whole container. Never throws on bad input: defects become
// warnings and parsing stops where the stream can no longer be followed, or
// after max_blocks extensions and images.
GifFile parse_gif(const std::vector<uint8_t>& bytes,
                  size_t max_blocks = kMaxBlocks);

// Row of the picture that the s-th row of an interlaced stream belongs to
// (passes: every 8th from 0, every 8th from 4, every 4th from 2, every
// 2nd from 1).
int interlaced_row(int s, int height);

}  // namespace zoqgif
