// The GIF container around the image data: header, logical screen, colour
// tables, extensions, image descriptors and the trailer. The LZW data itself
// is the module's; here we only walk its sub-blocks, once, to learn where
// each of them lies and where the data ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/image.hpp"

namespace zoqgif {

// A defect found at a byte offset of the file. A container defect (bytes
// after the trailer, no trailer, a frame clipped to the screen) leaves
// every pixel as the file means it; damage (truncated or undecodable data,
// a file that is not a GIF or holds no image) leaves pixels missing or
// wrong. A limit is no defect of the file: pixels other decoders could
// give were not decoded, for a limit of the module or of the run.
struct Warning {
  enum Kind { kDamage, kContainer, kLimit };
  int64_t offset = 0;
  std::string text;
  Kind kind = kDamage;
};

// True when any of `ws` leaves pixels missing or wrong: damage, or a limit.
bool any_damage(const std::vector<Warning>& ws);

// Records are kept small, in the file's own field widths: a file of
// nothing but tiny blocks must not make its records cost many times its
// size (see kRecordBytesPerFileByte).
struct GraphicControl {
  int64_t offset = 0;    // of the 0x21 introducer
  uint8_t disposal = 0;  // 0 unspecified, 1 keep, 2 background, 3 previous
  bool user_input = false;
  bool has_transparent = false;
  uint8_t transparent = 0;
  uint16_t delay = 0;  // hundredths of a second
};

struct GifFile;

// An extension's data stays in its file's pool (GifFile::extension_bytes),
// sub-blocks with their length bytes as the file has them.
struct Extension {
  int64_t offset = 0;       // of the 0x21 introducer
  uint32_t pool_at = 0;     // first length byte in the pool
  uint32_t pool_bytes = 0;  // sub-blocks with their length bytes
  uint32_t blocks = 0;      // data sub-blocks, terminator not counted
  uint8_t label = 0;
  bool complete = false;  // ended by a block terminator

  size_t sub_blocks() const { return blocks; }
  size_t data_bytes() const { return pool_bytes - blocks; }
  // The data of every sub-block, joined.
  std::vector<uint8_t> data(const GifFile& f) const;
  std::vector<uint8_t> block(const GifFile& f, size_t i) const;
  // Calls visit(data, length) for each sub-block in order.
  template <typename Visit>
  void for_each_block(const GifFile& f, Visit visit) const;
};

struct ImageInfo {
  int64_t offset = 0;  // of the 0x2C separator
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool sorted = false;
  bool has_lct = false;
  bool data_complete = false;  // terminator found
  int lct_entries = 0;
  Palette lct;
  std::optional<GraphicControl> control;  // the last one before the image
  int64_t data_offset = -1;  // LZW minimum code size byte; -1 when absent
  int64_t data_end = -1;     // just past the block terminator (or end of file)
  int64_t data_bytes = 0;    // sum of sub-block lengths
  int min_code_size = -1;
  int sub_blocks = 0;    // data sub-blocks, terminator not counted
  size_t blocks_at = 0;  // its first sub-block in GifFile::image_blocks

  // File offset of data sub-block i's length byte.
  int64_t block_offset(const GifFile& f, size_t i) const;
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
  std::vector<uint8_t> extension_bytes;  // the pool of Extension
  // Where every image's data sub-blocks start (their length bytes), image
  // after image: a failure in the data can be placed without a second walk.
  std::vector<int64_t> image_blocks;
  bool has_trailer = false;
  int64_t trailer_offset = -1;
  int64_t file_size = 0;
  std::vector<Warning> warnings;
  // Warnings about the container past those listed: the last of `warnings`
  // tells their number in one line.
  size_t unlisted_warnings = 0;

  // The warnings about the container, counting the unlisted ones rather
  // than the line that tells them; `listed_container` of them in a list.
  size_t container_warnings(size_t listed_container) const {
    return listed_container - (unlisted_warnings > 0) + unlisted_warnings;
  }

  // The extensions, images and trailer in file order.
  template <typename Visit>
  void for_each_item(Visit visit) const {
    size_t e = 0, i = 0;
    while (e < extensions.size() || i < images.size()) {
      if (i == images.size() ||
          (e < extensions.size() && extensions[e].offset < images[i].offset))
        visit(Item{Item::kExtension, e++});
      else
        visit(Item{Item::kImage, i++});
    }
    if (has_trailer) visit(Item{Item::kTrailer, 0});
  }
  size_t blocks() const { return extensions.size() + images.size(); }
};

inline int64_t ImageInfo::block_offset(const GifFile& f, size_t i) const {
  return f.image_blocks[blocks_at + i];
}

template <typename Visit>
void Extension::for_each_block(const GifFile& f, Visit visit) const {
  const uint8_t* p = f.extension_bytes.data() + pool_at;
  for (uint32_t k = 0; k < blocks; ++k) {
    visit(p + 1, size_t{p[0]});
    p += 1 + p[0];
  }
}

// What parse_gif's records cost at most: this many bytes for each byte of
// the file, plus kRecordBaseBytes. The smallest blocks set it: an empty
// extension is 3 bytes of file and 24 of record, an image 12 and about 110,
// a data sub-block 2 and 8.
// Records are counted and then stored in vectors of exactly that size, so
// no growth doubles them.
constexpr int64_t kRecordBytesPerFileByte = 10;
// The container warnings kept (more are counted in one last warning), the
// colour tables and the rest of a file's fixed cost fit within this.
constexpr int64_t kRecordBaseBytes = int64_t{1} << 20;
constexpr size_t kMaxContainerWarnings = 1000;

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
