// The container reader, the header writer, the compositor and the row
// orders, in process and without the module.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "gif/composite.hpp"
#include "gif/gif_reader.hpp"
#include "gif/gif_writer.hpp"
#include "tool_helpers.hpp"

namespace zoqgif {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 3x2 screen with a 4-entry table and one image whose data is the
// code-size-2 stream "clear 0 1 2 3 1 0 end" (rows 0 1 2 / 3 1 0).
// Offsets: header 0, screen 6, table 13, image 25, data 35, trailer 42.
const Bytes kHeader = {'G', 'I', 'F', '8', '9', 'a'};
const Bytes kScreen = {3, 0, 2, 0, 0x81, 0, 0};
const Bytes kTable = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
const Bytes kImage = {0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0x00};
const Bytes kData = {0x02, 0x04, 0x44, 0x34, 0x01, 0x05, 0x00};
const Bytes kTrailer = {0x3B};

Bytes base() {
  return cat({kHeader, kScreen, kTable, kImage, kData, kTrailer});
}

TEST(GifReader, CleanFileStructure) {
  const GifFile f = parse_gif(base());
  EXPECT_TRUE(f.warnings.empty());
  EXPECT_EQ(f.version, "89a");
  EXPECT_EQ(f.screen_width, 3);
  EXPECT_EQ(f.screen_height, 2);
  EXPECT_EQ(f.gct_entries, 4);
  ASSERT_EQ(f.images.size(), 1u);
  const ImageInfo& im = f.images[0];
  EXPECT_EQ(im.offset, 25);
  EXPECT_EQ(im.data_offset, 35);
  EXPECT_EQ(im.min_code_size, 2);
  EXPECT_EQ(im.data_end, 42);  // just past the terminator
  EXPECT_EQ(im.data_bytes, 4);
  EXPECT_EQ(im.sub_blocks, 1);
  EXPECT_TRUE(im.data_complete);
  EXPECT_TRUE(f.has_trailer);
  EXPECT_EQ(f.trailer_offset, 42);
}

struct DefectCase {
  const char* what;
  Bytes file;
  int64_t offset;
  const char* text;
};

Bytes with(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

TEST(GifReader, DefectsAreWarnedAtTheirOffset) {
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  const DefectCase cases[] = {
      {"not a GIF", png, 0, "bad signature"},
      {"unknown version", with(base(), 4, '8'), 3, "unknown version"},
      {"screen cut short", cut(base(), 9), 6,
       "truncated logical screen descriptor"},
      {"table cut short", cut(base(), 20), 13, "truncated global colour table"},
      {"descriptor cut short", cut(base(), 30), 25,
       "truncated image descriptor"},
      {"sub-block cut short", cut(base(), 39), 36,
       "sub-block of 4 bytes, 2 left"},
      {"no block terminator", cut(base(), 41), 41,
       "ends before the block terminator"},
      {"no trailer", cut(base(), 42), 42, "missing trailer"},
      {"bytes after the trailer", cat({base(), {1, 2, 3}}), 43,
       "3 bytes after the trailer"},
      {"stray byte for a block", with(base(), 42, 0x00), 42,
       "unexpected byte 0x00"},
      {"frame outside the screen", with(base(), 26, 2), 25,
       "outside the 3x2 screen"},
      {"empty frame", with(base(), 32, 0), 25, "is empty (3x0)"},
      {"code size 12", with(base(), 35, 12), 35, "outside 2 to 8"},
  };
  for (const DefectCase& c : cases) {
    SCOPED_TRACE(c.what);
    const GifFile f = parse_gif(c.file);
    ASSERT_FALSE(f.warnings.empty());
    bool found = false;
    for (const Warning& w : f.warnings)
      found |= w.offset == c.offset && w.text.find(c.text) != std::string::npos;
    EXPECT_TRUE(found) << "first warning: " << f.warnings[0].offset << " "
                       << f.warnings[0].text;
  }
}

TEST(GifReader, StopsAfterTheMostBlocksItFollows) {
  // Comment, image, then a second image that is one block too many.
  const Bytes comment = {0x21, 0xFE, 1, 'x', 0};
  const Bytes file = cat({kHeader, kScreen, kTable, comment, kImage, kData,
                          kImage, kData, kTrailer});
  const GifFile f = parse_gif(file, 2);
  EXPECT_EQ(f.extensions.size(), 1u);
  EXPECT_EQ(f.images.size(), 1u);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0].offset, 47);
  EXPECT_EQ(f.warnings[0].text,
            "more than 2 extensions and images; reading stops here");
  EXPECT_FALSE(f.has_trailer);
  // The trailer itself is never one too many.
  const GifFile g = parse_gif(base(), 1);
  EXPECT_TRUE(g.warnings.empty());
  EXPECT_TRUE(g.has_trailer);
}

TEST(GifReader, TruncatedDataStillLocatesTheImage) {
  const GifFile f = parse_gif(cut(base(), 39));
  ASSERT_EQ(f.images.size(), 1u);
  EXPECT_EQ(f.images[0].data_offset, 35);
  EXPECT_FALSE(f.images[0].data_complete);
  EXPECT_EQ(f.images[0].data_end, 39);
  EXPECT_FALSE(f.has_trailer);
}

TEST(GifReader, ExtensionsAndTheControlOfEachImage) {
  const Bytes gce = {0x21, 0xF9, 4, (3 << 2) | 1 | 2, 10, 0, 1, 0};
  const Bytes comment = {0x21, 0xFE, 2, 'h', 'i', 1, '!', 0};
  const Bytes loop = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                      'E',  '2',  '.', '0', 3,   1,   5,   0,   0};
  const Bytes local_image = {0x2C, 1, 0, 0, 0, 2, 0, 2, 0, 0x80 | 0x40};
  const Bytes lct = {1, 2, 3, 4, 5, 6};
  const Bytes data = {0x02, 0x02, 0x44, 0x01, 0x00};  // any bytes will do
  const GifFile f =
      parse_gif(cat({kHeader, kScreen, kTable, loop, comment, gce, kImage,
                     kData, local_image, lct, data, kTrailer}));
  EXPECT_TRUE(f.warnings.empty());
  ASSERT_EQ(f.extensions.size(), 3u);
  EXPECT_EQ(f.extensions[0].label, 0xFF);
  EXPECT_EQ(f.extensions[1].label, 0xFE);
  ASSERT_EQ(f.extensions[1].sub_blocks(), 2u);
  EXPECT_EQ(f.extensions[1].block(f, 0), (Bytes{'h', 'i'}));
  EXPECT_EQ(f.extensions[1].block(f, 1), Bytes{'!'});
  ASSERT_EQ(f.images.size(), 2u);
  ASSERT_TRUE(f.images[0].control.has_value());
  EXPECT_EQ(f.images[0].control->disposal, 3);
  EXPECT_TRUE(f.images[0].control->user_input);
  EXPECT_TRUE(f.images[0].control->has_transparent);
  EXPECT_EQ(f.images[0].control->transparent, 1);
  EXPECT_EQ(f.images[0].control->delay, 10);
  // A control extension applies to the next image only.
  EXPECT_FALSE(f.images[1].control.has_value());
  EXPECT_TRUE(f.images[1].has_lct);
  EXPECT_TRUE(f.images[1].interlaced);
  EXPECT_EQ(f.images[1].lct, lct);
  EXPECT_EQ(f.images[1].left, 1);
  // In file order: the three extensions, the two images, the trailer.
  std::vector<std::pair<Item::Kind, size_t>> items;
  f.for_each_item([&](const Item& i) { items.push_back({i.kind, i.index}); });
  EXPECT_EQ(items,
            (std::vector<std::pair<Item::Kind, size_t>>{{Item::kExtension, 0},
                                                        {Item::kExtension, 1},
                                                        {Item::kExtension, 2},
                                                        {Item::kImage, 0},
                                                        {Item::kImage, 1},
                                                        {Item::kTrailer, 0}}));
}

// The passes of an interlaced image, as the format defines them.
std::vector<int> pass_order(int h) {
  std::vector<int> rows;
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int y = start[p]; y < h; y += step[p]) rows.push_back(y);
  return rows;
}

TEST(RowOrder, InterlacedRowFollowsThePasses) {
  for (int h = 1; h <= 40; ++h) {
    const std::vector<int> want = pass_order(h);
    for (int s = 0; s < h; ++s) EXPECT_EQ(interlaced_row(s, h), want[s]) << h;
  }
}

TEST(RowOrder, ArrayIsBottomRowFirstAndInverts) {
  const int w = 3, h = 11;
  Bytes pic(w * h);
  std::iota(pic.begin(), pic.end(), 0);
  const Bytes plain = array_from_picture(pic.data(), w, h, false);
  // The array's last row holds the picture's first.
  EXPECT_EQ(Bytes(plain.end() - w, plain.end()),
            Bytes(pic.begin(), pic.begin() + w));
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + w),
            Bytes(pic.end() - w, pic.end()));
  const Bytes inter = array_from_picture(pic.data(), w, h, true);
  // Stream row 1 of an interlaced image is picture row 8, in array row h-2.
  EXPECT_EQ(inter[(h - 2) * w], pic[8 * w]);
  EXPECT_EQ(picture_from_array(plain.data(), w, h, false), pic);
  EXPECT_EQ(picture_from_array(inter.data(), w, h, true), pic);
}

TEST(GifWriter, HeaderBytesReadBack) {
  GifHeader h;
  h.width = 300;
  h.height = 2;
  h.palette = {9, 8, 7, 6, 5, 4, 3, 2, 1};  // 3 colours: a 4-entry table
  h.transparent = 2;
  h.interlaced = true;
  const Bytes b = gif_header_bytes(h);
  const Bytes want = {
      'G',  'I',  'F', '8', '9', 'a', 44, 1, 2, 0,   0xF1, 0, 0,
      9,    8,    7,   6,   5,   4,   3,  2, 1, 0,   0,    0,  // padded table
      0x21, 0xF9, 4,   1,   0,   0,   2,  0,                   // control
      0x2C, 0,    0,   0,   0,   44,  1,  2, 0, 0x40};
  EXPECT_EQ(b, want);
  EXPECT_EQ(table_entries(1), 2);
  EXPECT_EQ(table_entries(2), 2);
  EXPECT_EQ(table_entries(3), 4);
  EXPECT_EQ(table_entries(129), 256);
  EXPECT_EQ(table_entries(256), 256);
}

// Compositing on a 3x1 screen with colours A, B, C at indices 0, 1, 2.
const Palette kAbc = {10, 0, 0, 0, 20, 0, 0, 0, 30};
const uint8_t A[4] = {10, 0, 0, 255}, B[4] = {0, 20, 0, 255},
              C[4] = {0, 0, 30, 255}, T[4] = {0, 0, 0, 0},
              K[4] = {0, 0, 0, 255};

Bytes pixels(std::initializer_list<const uint8_t*> px) {
  Bytes out;
  for (const uint8_t* p : px) out.insert(out.end(), p, p + 4);
  return out;
}

FrameSpec frame_at(int left, int width, int disposal,
                   std::optional<int> transparent = std::nullopt) {
  FrameSpec f;
  f.left = left;
  f.width = width;
  f.height = 1;
  f.disposal = disposal;
  f.transparent = transparent;
  f.palette = &kAbc;
  return f;
}

TEST(Compositor, DisposalOfTheMiddleFrame) {
  // Frame 0 paints A and keeps; frame 1 paints C with the disposal under
  // test; frame 2 paints B in the middle pixel only.
  struct Case {
    int disposal;
    Bytes want;
  } cases[] = {
      {0, pixels({C, B, C})},  // unspecified: left in place
      {1, pixels({C, B, C})},  // keep
      {2, pixels({T, B, T})},  // background: cleared to transparent
      {3, pixels({A, B, A})},  // previous: back to what frame 0 left
  };
  const uint8_t all_a[3] = {0, 0, 0}, all_c[3] = {2, 2, 2}, one_b[1] = {1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposal);
    Compositor k(3, 1);
    k.add(frame_at(0, 3, 1), all_a);
    k.add(frame_at(0, 3, c.disposal), all_c);
    EXPECT_EQ(k.rgba(), pixels({C, C, C}));  // shown before disposal
    k.add(frame_at(1, 1, 0), one_b);
    EXPECT_EQ(k.rgba(), c.want);
  }
}

TEST(Compositor, RestoreToPreviousOnTheFirstFrameClears) {
  Compositor k(3, 1);
  const uint8_t all_c[3] = {2, 2, 2}, one_b[1] = {1};
  k.add(frame_at(0, 3, 3), all_c);
  k.add(frame_at(1, 1, 0), one_b);
  EXPECT_EQ(k.rgba(), pixels({T, B, T}));
}

TEST(Compositor, TransparencyClippingMasksAndMissingColours) {
  Compositor k(3, 1);
  const uint8_t all_a[3] = {0, 0, 0};
  k.add(frame_at(0, 3, 1), all_a);
  const uint8_t b_hole_c[3] = {1, 2, 2};
  k.add(frame_at(0, 3, 1, 2), b_hole_c);  // index 2 transparent
  EXPECT_EQ(k.rgba(), pixels({B, A, A}));
  // A frame reaching past the screen draws only what lies on it, and its
  // "background" disposal clears only that part.
  const uint8_t wide[4] = {2, 2, 2, 2};
  k.add(frame_at(2, 4, 2), wide);
  EXPECT_EQ(k.rgba(), pixels({B, A, C}));
  const uint8_t none[1] = {0};
  k.add(frame_at(5, 1, 0), none);  // wholly outside
  EXPECT_EQ(k.rgba(), pixels({B, A, T}));
  // Pixels the stream did not deliver keep the canvas; an index beyond the
  // table is drawn opaque black.
  const uint8_t beyond[3] = {7, 0, 1};
  k.add(frame_at(0, 3, 1), FramePixels::array(beyond, 3, 1, false, 2));
  EXPECT_EQ(k.rgba(), pixels({K, A, T}));
  EXPECT_TRUE(k.any_transparent());
  const uint8_t one_a[1] = {0};
  k.add(frame_at(2, 1, 1), one_a);
  EXPECT_FALSE(k.any_transparent());
  EXPECT_TRUE(Compositor(1, 1).any_transparent());
}

TEST(Compositor, OnlyRowsAFrameDrawsOnAreStored) {
  // A frame over rows 1 and 2 of a 3x4 screen whose row 2 is all
  // transparent: rows 0, 2 and 3 stay the one shared transparent row.
  Compositor k(3, 4);
  FrameSpec f = frame_at(0, 3, 2, 2);
  f.top = 1;
  f.height = 2;
  const uint8_t frame[6] = {0, 1, 0, 2, 2, 2};
  k.add(f, frame);
  EXPECT_EQ(Bytes(k.row(1), k.row(1) + 12), pixels({A, B, A}));
  EXPECT_EQ(k.row(0), k.row(2));
  EXPECT_EQ(k.row(0), k.row(3));
  EXPECT_EQ(Bytes(k.row(3), k.row(3) + 12), pixels({T, T, T}));
  EXPECT_EQ(k.rgba(), cat({pixels({T, T, T}), pixels({A, B, A}),
                           pixels({T, T, T}), pixels({T, T, T})}));
  EXPECT_TRUE(k.any_transparent());
  // Its "background" disposal clears the stored row and stores no other.
  k.add(frame_at(1, 1, 0), nullptr);
  EXPECT_EQ(Bytes(k.row(1), k.row(1) + 12), pixels({T, T, T}));
  EXPECT_EQ(k.row(0), k.row(2));
}

}  // namespace
}  // namespace zoqgif
