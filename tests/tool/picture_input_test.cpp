// Pictures as people have them: JPEG (written here with libjpeg), PNG of
// every colour type and depth, PNM P1 to P6 and PAM, each read through the
// tool's reader and, end to end, encoded and read back by giflib.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <random>

#include "picture/colours.hpp"
#include "picture/image_io.hpp"
#include "picture/reduce.hpp"
#include "tool_helpers.hpp"

namespace tooltest {
namespace {

// A JPEG of `components` 1 (grey), 3 (RGB) or 4 (CMYK, stored inverted as
// Adobe's programs do) samples per pixel.
Bytes make_jpeg(int w, int h, int components, const Bytes& samples, int quality,
                bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr jerr{};
  c.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1   ? JCS_GRAYSCALE
                     : components == 3 ? JCS_RGB
                                       : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        &samples[static_cast<size_t>(c.next_scanline) * w * components]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// libjpeg's own decoding of a JPEG, as RGB or grey.
Bytes libjpeg_decode(const Bytes& jpeg, int& components) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr jerr{};
  c.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  components = c.output_components;
  Bytes out(static_cast<size_t>(c.output_width) * c.output_height * components);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out[static_cast<size_t>(c.output_scanline) *
                        c.output_width * components];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

Bytes photo_rgb(int w, int h) {
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 255 / w),
                             static_cast<uint8_t>(y * 255 / h),
                             static_cast<uint8_t>((x * y) % 251)});
  return rgb;
}

zoqgif::Image read(const Bytes& b, std::string& error) {
  zoqgif::Image img;
  if (!zoqgif::read_image(b, 1 << 24, img, error)) img = zoqgif::Image();
  return img;
}

TEST(JpegInput, DecodesAsLibjpegDoesAndEncodesThroughTheQuantizer) {
  const int w = 120, h = 80;
  const Bytes jpeg = make_jpeg(w, h, 3, photo_rgb(w, h), 90);
  int components = 0;
  const Bytes want = libjpeg_decode(jpeg, components);
  std::string error;
  const zoqgif::Image img = read(jpeg, error);
  ASSERT_EQ(img.width, w) << error;
  EXPECT_EQ(img.height, h);
  EXPECT_EQ(img.channels, 3);
  EXPECT_EQ(img.pixels, want);

  // End to end, under a name that says PNG: the first bytes decide. The
  // GIF holds exactly the quantizer's remapping of the decoded photo.
  if (!zoqgif::can_reduce_colours()) GTEST_SKIP() << "no libimagequant";
  TempDir tmp;
  write_bytes(tmp.path("photo.png"), jpeg);
  const Outcome r =
      zoq_gif({"encode", tmp.path("photo.png"), tmp.path("photo.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "reduced ")) << r.err;
  const Bytes rgba = zoqgif::rgba_of(img);
  zoqgif::Reduction red;
  ASSERT_TRUE(zoqgif::reduce_colours({rgba.data()}, w, h, 256, 1, red, error))
      << error;
  Bytes remapped;
  for (uint8_t i : red.frames[0].indices) {
    const uint8_t* p = &red.frames[0].palette[i * 4];
    remapped.insert(remapped.end(), {p[0], p[1], p[2], 255});
  }
  const GiflibFrames g = giflib_composite(tmp.path("photo.gif"));
  ASSERT_EQ(g.rgba.size(), 1u);
  EXPECT_EQ(g.rgba[0], remapped);
}

TEST(JpegInput, GreyCmykAndDamagedFiles) {
  const int w = 16, h = 8;
  Bytes grey(w * h);
  for (int i = 0; i < w * h; ++i) grey[i] = static_cast<uint8_t>(i * 2);
  const Bytes gj = make_jpeg(w, h, 1, grey, 95);
  int components = 0;
  std::string error;
  zoqgif::Image img = read(gj, error);
  EXPECT_EQ(img.channels, 1) << error;
  EXPECT_EQ(img.pixels, libjpeg_decode(gj, components));

  // Inverted CMYK of one flat colour: (255-C) * (255-K) / 255 per channel.
  Bytes cmyk;
  for (int i = 0; i < w * h; ++i) cmyk.insert(cmyk.end(), {255, 155, 55, 205});
  img = read(make_jpeg(w, h, 4, cmyk, 100), error);
  ASSERT_EQ(img.channels, 3) << error;
  for (size_t i = 0; i < img.pixels.size(); i += 3) {
    ASSERT_NEAR(img.pixels[i], 205, 3);
    ASSERT_NEAR(img.pixels[i + 1], 124, 3);
    ASSERT_NEAR(img.pixels[i + 2], 44, 3);
  }

  // Cut short, a JPEG is an error, not a picture padded with grey (its
  // rows decoded before are kept: see CutShortKeepsTheRowsDecoded); a
  // header claiming more pixels than allowed is refused before decoding.
  const Bytes photo = make_jpeg(64, 64, 3, photo_rgb(64, 64), 90);
  img = read(Bytes(photo.begin(), photo.begin() + photo.size() / 2), error);
  EXPECT_EQ(img.width, 0);
  EXPECT_TRUE(has(error, "damaged JPEG: Premature end")) << error;
  zoqgif::Image big;
  EXPECT_FALSE(zoqgif::read_image(photo, 64 * 63, big, error));
  EXPECT_TRUE(has(error, "exceeds the limit of 4032 pixels")) << error;
  img = read(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}, error);
  EXPECT_EQ(img.width, 0);
  EXPECT_TRUE(has(error, "bad JPEG")) << error;
}

// Offsets of the JPEG's markers of type `code` (0xDA: start of scan).
std::vector<size_t> markers(const Bytes& jpeg, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) at.push_back(i);
  return at;
}

TEST(JpegInput, CutShortKeepsTheRowsDecoded) {
  const int w = 96, h = 96;
  int components = 0;
  struct Case {
    const char* what;
    int components;
    bool progressive;
    double keep;  // of the bytes after the first scan's header
    bool eoi;     // an EOI put where the data was cut
  } cases[] = {
      {"RGB cut at a third", 3, false, 1 / 3.0, false},
      {"RGB cut at a third by an EOI", 3, false, 1 / 3.0, true},
      {"grey cut at two thirds by an EOI", 1, false, 2 / 3.0, true},
      {"progressive RGB cut in its last scans", 3, true, 0.9, false},
  };
  Bytes grey(size_t{w} * h);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes whole = make_jpeg(w, h, c.components,
                                  c.components == 1 ? grey : photo_rgb(w, h),
                                  90, c.progressive);
    const Bytes want = libjpeg_decode(whole, components);
    const size_t data = markers(whole, 0xDA)[0] + 14;
    Bytes cut(whole.begin(),
              whole.begin() + data +
                  static_cast<size_t>((whole.size() - data) * c.keep));
    if (c.eoi) cut.insert(cut.end(), {0xFF, 0xD9});
    zoqgif::Image img;
    std::string error;
    ASSERT_FALSE(zoqgif::read_image(cut, 1 << 24, img, error));
    ASSERT_EQ(img.width, w) << error;
    ASSERT_EQ(img.height, h);
    const size_t row = size_t{w} * c.components;
    const size_t rows = img.pixels.size() / row;
    if (c.progressive) {
      // Every row, from the scans that came whole.
      EXPECT_TRUE(has(error, "is cut short, the picture is as the scans"))
          << error;
      EXPECT_EQ(rows, size_t{h});
      continue;
    }
    EXPECT_TRUE(has(error, "damaged JPEG: ")) << error;
    EXPECT_TRUE(has(error, " rows decoded, the rest are left transparent"))
        << error;
    // The rows kept are exactly libjpeg's from the whole file, and they
    // are about the part of the data that was kept.
    EXPECT_EQ(img.pixels, Bytes(want.begin(), want.begin() + rows * row));
    EXPECT_LE(rows, static_cast<size_t>(h * c.keep) + 16);
    EXPECT_GE(rows + 32, static_cast<size_t>(h * c.keep));

    // Encoded, the rows that are missing are transparent, and the status
    // says the picture is not whole.
    TempDir tmp;
    write_bytes(tmp.path("cut.jpg"), cut);
    const Result r = run({"encode", tmp.path("cut.jpg"), tmp.path("cut.gif")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "damaged JPEG")) << r.err;
    const GiflibFrames g = giflib_composite(tmp.path("cut.gif"));
    ASSERT_EQ(g.rgba.size(), 1u);
    for (size_t y = 0; y < size_t{h}; ++y)
      for (size_t x = 0; x < size_t{w}; x += 7)
        ASSERT_EQ(g.rgba[0][(y * w + x) * 4 + 3], y < rows ? 255 : 0)
            << x << "," << y;
  }
  // A small one without scan data has no rows, all left transparent; a
  // large one is refused before it is decoded (ScansAndClaimsAreHeldToTheData).
  const Bytes small = make_jpeg(16, 16, 1, Bytes(256, 9), 90);
  Bytes empty(small.begin(), small.begin() + markers(small, 0xDA)[0] + 10);
  empty.insert(empty.end(), {0xFF, 0xD9});
  zoqgif::Image img;
  std::string error;
  EXPECT_FALSE(zoqgif::read_image(empty, 1 << 24, img, error));
  EXPECT_EQ(img.width, 16);
  EXPECT_TRUE(img.pixels.empty());
  EXPECT_TRUE(has(error, "it has no scan data, the rest are left transparent"))
      << error;
  // A file that lacks only its EOI is whole.
  const Bytes whole = make_jpeg(w, h, 1, grey, 90);
  ASSERT_TRUE(zoqgif::read_image(Bytes(whole.begin(), whole.end() - 2), 1 << 24,
                                 img, error))
      << error;
  EXPECT_EQ(img.pixels, libjpeg_decode(whole, components));
}

TEST(JpegInput, ScansAndClaimsAreHeldToTheData) {
  // A progressive file of 10 scans, then the same with its last scan
  // repeated: refused once it passes 100 scans, however small each is.
  const int w = 64, h = 64;
  const Bytes photo = make_jpeg(w, h, 3, photo_rgb(w, h), 90, true);
  std::string error;
  zoqgif::Image img;
  ASSERT_TRUE(zoqgif::read_image(photo, 1 << 24, img, error)) << error;
  // The scan that refines every DC coefficient by a bit (Ss = Se = 0,
  // Ah = 1) reads a bit a block whatever came before: repeated, it still
  // decodes.
  const std::vector<size_t> sos = markers(photo, 0xDA);
  const int scans = static_cast<int>(sos.size());
  size_t from = 0, to = 0;
  for (size_t k = 0; k < sos.size(); ++k) {
    const size_t at = sos[k] + 5 + 2 * photo[sos[k] + 4];  // Ss, Se, Ah/Al
    if (photo[at] == 0 && photo[at + 1] == 0 && photo[at + 2] >> 4 == 1) {
      from = sos[k];
      to = k + 1 < sos.size() ? sos[k + 1] : photo.size() - 2;
    }
  }
  ASSERT_GT(to, from);
  for (int copies : {100 - scans, 101 - scans}) {
    SCOPED_TRACE(copies);
    Bytes many(photo.begin(), photo.end() - 2);
    for (int i = 0; i < copies; ++i)
      many.insert(many.end(), photo.begin() + from, photo.begin() + to);
    many.insert(many.end(), {0xFF, 0xD9});
    EXPECT_EQ(markers(many, 0xDA).size(), static_cast<size_t>(scans + copies));
    const bool ok = zoqgif::read_image(many, 1 << 24, img, error);
    if (scans + copies <= 100) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(img.width, 0);
      EXPECT_EQ(error,
                "bad JPEG: more than 100 scans, the most zoq-gif decodes");
    }
  }
  // A header claiming 16384x16384 on 2 bytes of scan data is refused
  // before a row is decoded, not written as 16384x16384 of grey.
  Bytes claim(photo.begin(), photo.begin() + markers(photo, 0xDA)[0] + 14);
  const size_t sof = markers(photo, 0xC2)[0];
  claim[sof + 5] = claim[sof + 7] = 0x40;  // height and width 0x4000
  claim[sof + 6] = claim[sof + 8] = 0;
  claim.insert(claim.end(), {0xFF, 0xD9});
  EXPECT_FALSE(zoqgif::read_image(claim, int64_t{1} << 30, img, error));
  EXPECT_EQ(img.width, 0);
  EXPECT_TRUE(has(error, "16384x16384 pixels would take")) << error;
  EXPECT_TRUE(has(error, "more than 1032 for each of its 2 bytes of scan data"))
      << error;
}

// --- PNG ------------------------------------------------------------------

// A grey or RGB PNG whose tRNS names the colour with every sample 1 as
// transparent (write_png_raw's tRNS is a palette's alpha).
void write_png_keyed(const std::string& path, int w, int h, int colour,
                     int depth, const Bytes& rows) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, fp);
  png_set_IHDR(png, info, w, h, depth, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color_16 key{};
  key.gray = key.red = key.green = key.blue = 1;
  png_set_tRNS(png, info, nullptr, 1, &key);
  png_write_info(png, info);
  const size_t stride = rows.size() / h;
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(&rows[y * stride]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

// Packs samples of `depth` bits (1 to 16) into PNG rows, big-endian.
Bytes pack_rows(const std::vector<int>& samples, int per_row, int depth) {
  Bytes out;
  for (size_t start = 0; start < samples.size(); start += per_row) {
    if (depth == 16) {
      for (int i = 0; i < per_row; ++i) {
        out.push_back(static_cast<uint8_t>(samples[start + i] >> 8));
        out.push_back(static_cast<uint8_t>(samples[start + i] & 0xFF));
      }
      continue;
    }
    int acc = 0, bits = 0;
    for (int i = 0; i < per_row; ++i) {
      acc = (acc << depth) | samples[start + i];
      bits += depth;
      if (bits == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = bits = 0;
      }
    }
    if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  }
  return out;
}

TEST(PngInput, EveryColourTypeAndDepthReadsAsRgba) {
  // Samples are drawn so that each 16-bit one rounds to a known 8-bit
  // value, and small depths scale as PNG says (v * 255 / (2^depth - 1)).
  const int w = 7, h = 3;
  struct Case {
    int colour, depth;
    bool trns;
  } cases[] = {{0, 1, false},  {0, 2, false},  {0, 4, false}, {0, 8, false},
               {0, 16, false}, {0, 8, true},   {4, 8, false}, {4, 16, false},
               {2, 8, false},  {2, 16, false}, {2, 8, true},  {6, 8, false},
               {6, 16, false}, {3, 1, false},  {3, 2, true},  {3, 4, true},
               {3, 8, true}};
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE("colour type " + std::to_string(c.colour) + " depth " +
                 std::to_string(c.depth) + (c.trns ? " tRNS" : ""));
    std::mt19937 rng(c.colour * 100 + c.depth);
    const int channels = c.colour == 0   ? 1
                         : c.colour == 4 ? 2
                         : c.colour == 2 ? 3
                         : c.colour == 6 ? 4
                                         : 1;
    const int max = (1 << c.depth) - 1;
    std::vector<int> samples;
    Bytes want;  // RGBA, 8 bits
    std::vector<uint8_t> plte;
    Bytes trns;
    const int entries = c.colour == 3 ? std::min(5, max + 1) : 0;
    for (int i = 0; i < entries; ++i)
      plte.insert(plte.end(), {static_cast<uint8_t>(i * 50), 9,
                               static_cast<uint8_t>(200 - i * 30)});
    if (c.colour == 3 && c.trns) trns = {255, 0, 128};
    // A grey or RGB tRNS names one colour transparent: sample value 1.
    auto eight = [&](int v) {
      if (c.depth == 16) return v / 257;
      return v * 255 / max;
    };
    for (int p = 0; p < w * h; ++p) {
      std::vector<int> px(channels);
      for (int k = 0; k < channels; ++k) {
        if (c.colour == 3) {
          px[k] = static_cast<int>(rng() % entries);
        } else if (c.depth == 16) {
          const int v8 = static_cast<int>(rng() % 256);
          px[k] = v8 * 257 + static_cast<int>(rng() % 100) - 50;
          px[k] = std::max(0, std::min(65535, px[k]));
          if (px[k] / 257.0 + 0.5 < v8 || px[k] / 257.0 - 0.5 > v8)
            px[k] = v8 * 257;
        } else {
          px[k] = static_cast<int>(rng() % (max + 1));
        }
      }
      if (c.trns && c.colour != 3 && p % 3 == 0)
        for (int& v : px) v = 1;  // the tRNS colour
      samples.insert(samples.end(), px.begin(), px.end());
      uint8_t r, g, b, a = 255;
      if (c.colour == 3) {
        r = plte[px[0] * 3];
        g = plte[px[0] * 3 + 1];
        b = plte[px[0] * 3 + 2];
        if (static_cast<size_t>(px[0]) < trns.size()) a = trns[px[0]];
      } else {
        const auto round8 = [&](int v) {
          return static_cast<uint8_t>(c.depth == 16 ? (v * 255 + 32767) / 65535
                                                    : eight(v));
        };
        r = round8(px[0]);
        g = channels >= 3 ? round8(px[1]) : r;
        b = channels >= 3 ? round8(px[2]) : r;
        if (channels == 2) a = round8(px[1]);
        if (channels == 4) a = round8(px[3]);
        if (c.trns) {
          bool all_one = true;
          for (int v : px) all_one = all_one && v == 1;
          if (all_one) a = 0;
        }
      }
      want.insert(want.end(), {r, g, b, a});
    }
    const std::string path = tmp.path("p.png");
    const Bytes rows = pack_rows(samples, w * channels, c.depth);
    if (c.trns && c.colour != 3)
      write_png_keyed(path, w, h, c.colour, c.depth, rows);
    else
      write_png_raw(path, w, h, c.colour, c.depth, rows, plte, trns);
    std::string error;
    const zoqgif::Image img = read(read_bytes(path), error);
    ASSERT_EQ(img.width, w) << error;
    Bytes got = zoqgif::rgba_of(img);
    // A transparent pixel's colour is not kept by every path: compare
    // colours of visible pixels only.
    for (size_t i = 0; i < got.size(); i += 4)
      if (want[i + 3] == 0 && got[i + 3] == 0)
        for (int k = 0; k < 3; ++k) got[i + k] = want[i + k];
    EXPECT_EQ(got, want);
  }
}

// --- PNM ------------------------------------------------------------------

TEST(PnmInput, PlainAndRawFormatsReadAlike) {
  // One 10x2 picture in every PNM form that holds it; bitmaps are black
  // (1) and white (0).
  const int w = 10, h = 2;
  std::vector<int> bits(w * h), levels(w * h);
  for (int i = 0; i < w * h; ++i) {
    bits[i] = (i * 7 / 3) % 2;
    levels[i] = (i * 37) % 256;
  }
  auto text = [](const std::vector<int>& v, int per) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
      s += std::to_string(v[i]) + ((i + 1) % per ? " " : "\n");
    return s;
  };
  Bytes p4 = {'P', '4', '\n', '1', '0', ' ', '2', '\n'};
  const Bytes packed = pack_rows(bits, w, 1);
  p4.insert(p4.end(), packed.begin(), packed.end());
  std::string p1 = "P1\n# spaced\n10 2\n" + text(bits, w);
  Bytes grey_want, bit_want;
  for (int i = 0; i < w * h; ++i) {
    grey_want.push_back(static_cast<uint8_t>(levels[i]));
    bit_want.push_back(bits[i] ? 0 : 255);
  }
  std::vector<int> rgb;
  Bytes rgb_want;
  for (int l : levels) {
    rgb.insert(rgb.end(), {l, 255 - l, l / 2});
    rgb_want.insert(rgb_want.end(),
                    {static_cast<uint8_t>(l), static_cast<uint8_t>(255 - l),
                     static_cast<uint8_t>(l / 2)});
  }
  Bytes p5 = {'P', '5', ' ', '1', '0', ' ', '2', ' ', '2', '5', '5', '\n'};
  p5.insert(p5.end(), grey_want.begin(), grey_want.end());
  Bytes p6 = {'P', '6', '\n', '1', '0', '\n', '2', '\n', '2', '5', '5', '\n'};
  p6.insert(p6.end(), rgb_want.begin(), rgb_want.end());
  // P2 with maxval 1023: samples scaled to 0..255.
  std::vector<int> wide;
  for (int l : levels) wide.push_back(l * 1023 / 255);
  Bytes p2_want;
  for (int v : wide)
    p2_want.push_back(static_cast<uint8_t>((v * 255 + 511) / 1023));

  auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    Bytes want;
  } cases[] = {
      {"P1 packed digits",
       bytes("P1\n10 2\n" +
             [&] {
               std::string s;
               for (int b : bits) s += b ? '1' : '0';
               return s;
             }()),
       1, bit_want},
      {"P1 spaced", bytes(p1), 1, bit_want},
      {"P2", bytes("P2 10 2\n255\n" + text(levels, w)), 1, grey_want},
      {"P2 maxval 1023", bytes("P2\n10 2 1023\n" + text(wide, 7)), 1, p2_want},
      {"P3", bytes("P3\n# rgb\n10 2\n255\n" + text(rgb, 3)), 3, rgb_want},
      {"P4", p4, 1, bit_want},
      {"P5", p5, 1, grey_want},
      {"P6", p6, 3, rgb_want},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const zoqgif::Image img = read(c.file, error);
    ASSERT_EQ(img.width, w) << error;
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.channels, c.channels);
    EXPECT_EQ(img.pixels, c.want);
  }

  struct Bad {
    std::string file, message;
  } bad[] = {
      {"P2 10 2 255\n1 2 3", "needs at least 39 bytes"},
      {"P3 1 1 255\n1 2", "needs at least 5 bytes"},
      {"P3 1 1 255\n1 2 x y z", "sample 2 of 3 is missing"},
      {"P2 2 1 15\n3 16", "sample above maxval"},
      {"P1 2 1\n1 2", "sample above maxval"},
      {"P4 9 2\n\x01\x02\x03", "needs at least 4 bytes"},
      // Headers that end the file, with no byte after their last number.
      {"P4 8 8", "needs at least 8 bytes, the file has 0"},
      {"P4 4096 4096", "needs at least 2097152 bytes, the file has 0"},
      {"P1 1 1", "needs at least 1 bytes, the file has 0"},
      {"P2 1 1 255", "needs at least 1 bytes, the file has 0"},
      {"P5 1 1 255", "needs 1 bytes, the file has 0"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR",
       "needs 1 bytes, the file has 0"},
      {"P2 0 1 255\n", "no pixels"},
      {"P1 100000 100000\n0", "larger than a GIF's 65535x65535"},
      {"P1 5000 5000\n0", "exceeds the limit"},
      {"P2 x", "bad PNM header"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file);
    std::string error;
    const zoqgif::Image img = read(bytes(b.file), error);
    EXPECT_EQ(img.width, 0);
    EXPECT_TRUE(has(error, b.message)) << error;
  }
}

TEST(PictureInput, EachFormatEncodesToItsPixels) {
  // Each kind of input through the command: giflib shows what the reader
  // read, after the alpha rule.
  TempDir tmp;
  std::vector<int> samples;
  Bytes want;
  for (int i = 0; i < 6 * 4; ++i) {
    const int v = (i % 5) * 60;
    const int a = i % 4 == 0 ? 0 : i % 4 == 1 ? 100 * 257 : 65535;
    samples.insert(samples.end(), {v * 257, 30 * 257, (255 - v) * 257, a});
    const bool opaque = a >= 128 * 257;
    want.insert(want.end(), {static_cast<uint8_t>(opaque ? v : 0),
                             static_cast<uint8_t>(opaque ? 30 : 0),
                             static_cast<uint8_t>(opaque ? 255 - v : 0),
                             static_cast<uint8_t>(opaque ? 255 : 0)});
  }
  write_png_raw(tmp.path("a.png"), 6, 4, 6, 16, pack_rows(samples, 24, 16));
  write_bytes(tmp.path("b.pbm"),
              Bytes{'P', '1', ' ', '2', ' ', '1', ' ', '1', '0'});
  const std::string p3 = "P3 2 1 15 15 0 0 0 15 0";
  write_bytes(tmp.path("c.ppm"), Bytes(p3.begin(), p3.end()));
  // The rest under names of other formats: the first bytes decide. A
  // 16-bit P6, a P5 of maxval 1000, PAMs of one and three samples, a GIF.
  auto put = [&](const std::string& name, const std::string& head,
                 const Bytes& samples) {
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), samples.begin(), samples.end());
    write_bytes(tmp.path(name), b);
  };
  put("d.png", "P6 2 1 65535\n",
      {0xFF, 0xFF, 0, 0, 0x80, 0x80, 0, 0, 0x64, 0x64, 0xFF, 0xFF});
  put("e.jpg", "P5\n3 1\n1000\n", {0x03, 0xE8, 0, 0, 0x01, 0xF4});
  put("f.gif",
      "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n"
      "TUPLTYPE BLACKANDWHITE\nENDHDR\n",
      {0, 1});
  put("g.ppm",
      "P7\nWIDTH 1\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n"
      "TUPLTYPE RGB\nENDHDR\n",
      {1, 2, 3, 250, 251, 252});
  Frame gf;
  gf.width = 3;
  gf.height = 1;
  gf.pixels = {0, 1, 0};
  write_gif(tmp.path("h.png"), 3, 1, {10, 20, 30, 40, 50, 60}, {gf});
  struct Case {
    std::string file;
    Bytes want;
  } cases[] = {
      {"a.png", want},
      {"b.pbm", {0, 0, 0, 255, 255, 255, 255, 255}},
      {"c.ppm", {255, 0, 0, 255, 0, 255, 0, 255}},
      {"d.png", {255, 0, 128, 255, 0, 100, 255, 255}},
      {"e.jpg", {255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255}},
      {"f.gif", {0, 0, 0, 255, 255, 255, 255, 255}},
      {"g.ppm", {1, 2, 3, 255, 250, 251, 252, 255}},
      {"h.png", {10, 20, 30, 255, 40, 50, 60, 255, 10, 20, 30, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome r =
        zoq_gif({"encode", tmp.path(c.file), tmp.path("out.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    const GiflibFrames g = giflib_composite(tmp.path("out.gif"));
    ASSERT_EQ(g.rgba.size(), 1u);
    EXPECT_EQ(g.rgba[0], c.want);
  }
}

}  // namespace
}  // namespace tooltest
