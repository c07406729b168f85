// PNG, PAM, PPM and PGM in and out. PNGs for the paletted and odd-depth
// cases are written here with libpng directly, as other programs write them.
#include "picture/image_io.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "tool_helpers.hpp"

namespace zoqgif {
namespace {

using tooltest::Bytes;
using tooltest::TempDir;
using tooltest::write_png_raw;

// Writes a picture through the tool's output, as the commands do.
template <typename Write>
bool write_file(const std::string& path, Write write, std::string& error) {
  Budget budget;
  Output out(budget);
  // The order matters: write runs only on an opened output, and finish is reached only if write
  // succeeded. write returns just a bool, so its reason has to come back through out.error()
  // below.
  const bool ok = out.open(path) && write(out) && out.finish();
  error = out.error();
  return ok;
}

// read_image gets the bytes and no file name, so the format has to be recognised from the content.
bool read_file(const std::string& path, int64_t max_pixels, Image& img,
               std::string& error) {
  return read_image(tooltest::read_bytes(path), max_pixels, img, error);
}

// Byte i is i * mul + 7 modulo 256: ramp(60, 13) starts 7, 20, 33. With an odd mul, as used here,
// values repeat only after 256 bytes, so shifted or swapped samples show up.
Bytes ramp(size_t n, int mul) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * mul + 7);
  return b;
}

TEST(ImageIo, RgbaRoundTripsThroughEveryFormat) {
  TempDir tmp;
  const int w = 5, h = 3;
  Bytes rgba = ramp(w * h * 4, 13);
  // Index 3 is the first alpha byte and a step of 8 is two pixels, so pixels 0, 2, 4 and so on
  // become fully transparent. The others keep the ramp's alpha, such as 98 for pixel 1.
  for (int i = 3; i < w * h * 4; i += 8) rgba[i] = 0;  // some transparency
  Bytes rgb_as_rgba = rgba;
  // What a file without alpha must give back: the same colours, even under transparent pixels,
  // with nothing blended in.
  for (size_t i = 3; i < rgba.size(); i += 4) rgb_as_rgba[i] = 255;
  struct Case {
    const char* name;
    bool alpha;
    // Channels expected when the file is read back. The PPM case asks for alpha and still gets 3,
    // since that format has no place for it.
    int channels;
  } cases[] = {{"a.png", true, 4},
               {"b.png", false, 3},
               {"c.pam", true, 4},
               {"d.pam", false, 3},
               {"e.ppm", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(write_file(
        tmp.path(c.name),
        [&](Output& o) {
          return write_rgba(o, format_of(c.name), w, h, rgba, c.alpha);
        },
        error))
        << error;
    Image img;
    ASSERT_TRUE(read_file(tmp.path(c.name), 1000, img, error)) << error;
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    // Fatal on a mismatch, because the loop below steps through the pixels by c.channels.
    ASSERT_EQ(img.channels, c.channels);
    EXPECT_FALSE(img.paletted);
    Bytes back;
    // Brings both layouts to RGBA for one comparison; three-channel pixels get alpha 255.
    for (size_t i = 0; i < size_t(w * h); ++i) {
      back.insert(back.end(), &img.pixels[i * c.channels],
                  &img.pixels[i * c.channels] + 3);
      back.push_back(c.channels == 4 ? img.pixels[i * 4 + 3] : 255);
    }
    EXPECT_EQ(back, c.channels == 4 ? rgba : rgb_as_rgba);
  }
}

TEST(ImageIo, GreyRoundTripsAsOneChannel) {
  TempDir tmp;
  const Bytes grey = ramp(7 * 2, 19);
  for (const char* name : {"g.pgm", "g.png"}) {
    SCOPED_TRACE(name);
    std::string error;
    ASSERT_TRUE(write_file(
        tmp.path(name),
        [&](Output& o) { return write_grey(o, format_of(name), 7, 2, grey); },
        error))
        << error;
    Image img;
    ASSERT_TRUE(read_file(tmp.path(name), 1000, img, error)) << error;
    // Grey must stay one sample per pixel, not be widened to RGB, in the PNG as well as the PGM.
    EXPECT_EQ(img.channels, 1);
    EXPECT_EQ(img.pixels, grey);
  }
}

TEST(ImageIo, PalettedPngKeepsPaletteIndicesAndAlpha) {
  TempDir tmp;
  const Palette plte = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // 2-bit indices, 5 pixels a row: 0 1 2 1 0 / 2 2 1 0 0.
  const Bytes rows = {0b00011001, 0b00000000, 0b10100100, 0b00000000};
  // Indices are packed four to a byte from the high bits, and each row starts a new byte:
  // 0b00011001 holds 0 1 2 1, and the fifth index takes the top of the next byte. The alpha list
  // covers only two of the three palette entries.
  write_png_raw(tmp.path("p.png"), 5, 2, PNG_COLOR_TYPE_PALETTE, 2, rows, plte,
                {255, 0});
  Image img;
  std::string error;
  ASSERT_TRUE(read_file(tmp.path("p.png"), 1000, img, error)) << error;
  EXPECT_TRUE(img.paletted);
  EXPECT_EQ(img.palette, plte);
  // The list comes back as short as it was written, so code using it must allow for palette
  // entries that have no alpha of their own.
  EXPECT_EQ(img.palette_alpha, (Bytes{255, 0}));
  EXPECT_EQ(img.pixels, (Bytes{0, 1, 2, 1, 0, 2, 2, 1, 0, 0}));
}

TEST(ImageIo, OddPngDepthsAreWidened) {
  TempDir tmp;
  // 1-bit grey: 1 0 1 0 1 0 1 0 1 -> 255 0 255 ...
  write_png_raw(tmp.path("bits.png"), 9, 1, PNG_COLOR_TYPE_GRAY, 1,
                {0b10101010, 0b10000000});
  // 16-bit RGB: the high bytes are kept.
  write_png_raw(tmp.path("deep.png"), 1, 1, PNG_COLOR_TYPE_RGB, 16,
                {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  // Grey with alpha becomes RGBA.
  write_png_raw(tmp.path("ga.png"), 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8,
                {77, 0});
  Image img;
  std::string error;
  ASSERT_TRUE(read_file(tmp.path("bits.png"), 1000, img, error)) << error;
  EXPECT_EQ(img.pixels, (Bytes{255, 0, 255, 0, 255, 0, 255, 0, 255}));
  ASSERT_TRUE(read_file(tmp.path("deep.png"), 1000, img, error)) << error;
  EXPECT_EQ(img.pixels, (Bytes{0x12, 0x56, 0x9A}));
  ASSERT_TRUE(read_file(tmp.path("ga.png"), 1000, img, error)) << error;
  // The grey value is copied to all three colours and kept even though the pixel is fully
  // transparent.
  EXPECT_EQ(img.channels, 4);
  EXPECT_EQ(img.pixels, (Bytes{77, 77, 77, 0}));
}

TEST(ImageIo, InterlacedPngComesBackInPictureOrder) {
  TempDir tmp;
  const Bytes rgb = ramp(13 * 11 * 3, 5);
  // Interlacing spreads the pixels over seven passes, so equality with rgb shows they were put
  // back in row order. Sides of 13 and 11 are not multiples of 8, which leaves the pattern cut off
  // at the right and bottom edges.
  write_png_raw(tmp.path("i.png"), 13, 11, PNG_COLOR_TYPE_RGB, 8, rgb, {}, {},
                true);
  Image img;
  std::string error;
  ASSERT_TRUE(read_file(tmp.path("i.png"), 1000, img, error)) << error;
  EXPECT_EQ(img.channels, 3);
  EXPECT_EQ(img.pixels, rgb);
}

TEST(ImageIo, DamagedPngIsRefusedWithLibpngsReason) {
  TempDir tmp;
  write_png_raw(tmp.path("whole.png"), 64, 64, PNG_COLOR_TYPE_GRAY, 8,
                ramp(64 * 64, 7));
  const Bytes whole = tooltest::read_bytes(tmp.path("whole.png"));
  // Cut inside the image data, after the rows were laid out for reading.
  tooltest::write_bytes(tmp.path("cut.png"),
                        Bytes(whole.begin(), whole.end() - 40));
  Image img;
  std::string error;
  // The picture has 4096 pixels, so the limit is raised well above that to keep it from being the
  // cause of the refusal.
  EXPECT_FALSE(read_file(tmp.path("cut.png"), 1 << 20, img, error));
  EXPECT_EQ(error.rfind("bad PNG: ", 0), 0u) << error;
}

TEST(ImageIo, PnmVariantsAndRefusals) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    // Samples are scaled to 0..255: with maxval 15, 15 becomes 255 and 5 becomes 85.
    Bytes pixels;  // when ok
    // Text that must occur somewhere in the message when ok is false.
    const char* error;
  } cases[] = {
      {"maxval 15 scaled, comment in header",
       std::string("P5\n# made by hand\n2 1\n15\n") + '\x0f' + '\x05',
       true,
       {255, 85},
       ""},
      {"16-bit samples",
       std::string("P5 1 1 65535\n") + '\xff' + '\xff',
       true,
       {255},
       ""},
      {"grey and alpha PAM",
       std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE "
                   "GRAYSCALE_ALPHA\nENDHDR\n") +
           '\x40' + '\x80',
       true,
       {64, 64, 64, 128},
       ""},
      {"pixel data cut short", "P6 2 2 255\nabc", false, {}, "truncated"},
      {"sample above maxval",
       std::string("P5 1 1 9\n") + '\x0a',
       false,
       {},
       "above maxval"},
      {"too many pixels", "P5 2000 2000 255\n", false, {}, "exceeds the limit"},
      {"no pixels", "P5 0 3 255\n", false, {}, "no pixels"},
      {"sides whose product overflows",
       "P5 9999999999 9999999999 255\n",
       false,
       {},
       "exceeds the limit"},
      {"not a picture", "GIF89a", false, {}, "not a PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tooltest::write_bytes(tmp.path("x"), Bytes(c.bytes.begin(), c.bytes.end()));
    Image img;
    std::string error;
    // The limit is 1000000 pixels. The 2000x2000 case has a header and no data, yet must report
    // the limit, so the size is checked before the data is missed. The product of the two
    // ten-digit sides does not fit 64 bits and must not wrap to a small count.
    EXPECT_EQ(read_file(tmp.path("x"), 1000000, img, error), c.ok) << error;
    if (c.ok)
      EXPECT_EQ(img.pixels, c.pixels);
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  // PGM holds only grey, so write_rgba refuses it. finish is then never reached, and no file may
  // be left at the path.
  EXPECT_FALSE(write_file(
      tmp.path("x.pgm"),
      [](Output& o) {
        return write_rgba(o, format_named("pgm"), 1, 1, {0, 0, 0, 0}, false);
      },
      error));
  EXPECT_TRUE(tooltest::has(error, "written as PNG, PAM or PPM")) << error;
  EXPECT_FALSE(std::ifstream(tmp.path("x.pgm")).good());
  // The formats are compared as pointers, so this rules out two nulls passing as equal in the next
  // check.
  ASSERT_NE(format_named("png"), nullptr);
  EXPECT_EQ(format_of("A.PNG"), format_named("png"));
  // Only the last part of the path counts: a dot in a folder name gives no format.
  EXPECT_EQ(format_of("dir.png/file"), nullptr);
  ASSERT_NE(format_named("pam"), nullptr);
  EXPECT_EQ(format_named("pam")->name, std::string("pam"));
  EXPECT_EQ(format_named("gif"), nullptr);
}

}  // namespace
}  // namespace zoqgif
