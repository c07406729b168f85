// Crop, rotate, flip and resize of whole RGBA frames, and the parsing of
// their values. The moves are checked pixel by pixel on a frame whose
// pixels are all different; resizing on what linear light and alpha
// weighting must give.
#include "picture/geometry.hpp"

#include <gtest/gtest.h>

namespace zoqgif {
namespace {

// w x h, pixel (x, y) = (x, y, 7, 255).
RgbaFrame numbered(int w, int h) {
  RgbaFrame f;
  f.width = w;
  f.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f.pixels.insert(f.pixels.end(), {uint8_t(x), uint8_t(y), 7, 255});
  return f;
}

// The (x, y) each pixel of f came from, row by row.
std::vector<std::pair<int, int>> origins(const RgbaFrame& f) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < f.pixels.size(); i += 4)
    out.emplace_back(f.pixels[i], f.pixels[i + 1]);
  return out;
}

using Origins = std::vector<std::pair<int, int>>;

TEST(Geometry, MovesPixelsAsImageMagickDoes) {
  const RgbaFrame f = numbered(3, 2);  // rows (0,0) (1,0) (2,0) / ... y=1
  struct Case {
    const char* what;
    RgbaFrame got;
    int w, h;
    Origins want;
  } cases[] = {
      // -rotate 90: clockwise, the left column becomes the top row.
      {"rotate 90",
       rotate(f, 90),
       2,
       3,
       {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}},
      {"rotate 180",
       rotate(f, 180),
       3,
       2,
       {{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}},
      {"rotate 270",
       rotate(f, 270),
       2,
       3,
       {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      // -flop
      {"flip h",
       flip(f, Flip::kHorizontal),
       3,
       2,
       {{2, 0}, {1, 0}, {0, 0}, {2, 1}, {1, 1}, {0, 1}}},
      // -flip
      {"flip v",
       flip(f, Flip::kVertical),
       3,
       2,
       {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}},
      {"crop 1,0+2x2",
       crop(f, {1, 0, 2, 2}),
       2,
       2,
       {{1, 0}, {2, 0}, {1, 1}, {2, 1}}},
      {"crop 0,1+3x1", crop(f, {0, 1, 3, 1}), 3, 1, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.width, c.w);
    EXPECT_EQ(c.got.height, c.h);
    EXPECT_EQ(origins(c.got), c.want);
  }
  // Four quarter turns, and two flips, are no change.
  RgbaFrame r = f;
  for (int i = 0; i < 4; ++i) r = rotate(r, 90);
  EXPECT_EQ(r.pixels, f.pixels);
  EXPECT_EQ(flip(flip(f, Flip::kHorizontal), Flip::kHorizontal).pixels,
            f.pixels);
  EXPECT_EQ(rotate(f, 180).pixels,
            flip(flip(f, Flip::kVertical), Flip::kHorizontal).pixels);
}

TEST(Geometry, AppliesCropThenRotateThenFlipThenResize) {
  Geometry g;
  g.crop = CropRect{1, 0, 2, 2};
  g.rotate = 90;
  g.flip = Flip::kHorizontal;
  RgbaFrame out;
  ASSERT_TRUE(apply_geometry(g, numbered(3, 2), out));
  EXPECT_EQ(origins(out), (Origins{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  int w, h;
  g.resize = ResizeSpec{std::nullopt, 10, false};
  edited_size(g, 3, 2, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 10);
}

TEST(Geometry, ResizesInLinearLightWithoutBleedingTransparency) {
  // Black and white side by side, halved: the mean of their light, which
  // is sRGB 188, not the mean of the numbers, 128.
  RgbaFrame bw;
  bw.width = 2;
  bw.height = 1;
  bw.pixels = {0, 0, 0, 255, 255, 255, 255, 255};
  RgbaFrame one;
  ASSERT_TRUE(resize(bw, 1, 1, one));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(one.pixels[k], 188, 2);
  EXPECT_EQ(one.pixels[3], 255);

  // Red beside transparent black: the red stays red wherever any of it
  // shows, at partial alpha, and no black comes in.
  RgbaFrame half;
  half.width = 8;
  half.height = 8;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      half.pixels.insert(half.pixels.end(),
                         x < 4 ? std::initializer_list<uint8_t>{200, 0, 0, 255}
                               : std::initializer_list<uint8_t>{0, 0, 0, 0});
  RgbaFrame small;
  ASSERT_TRUE(resize(half, 3, 3, small));
  bool partial = false;
  for (size_t i = 0; i < small.pixels.size(); i += 4) {
    if (small.pixels[i + 3] == 0) continue;
    partial |= small.pixels[i + 3] < 255;
    EXPECT_NEAR(small.pixels[i], 200, 3) << "pixel " << i / 4;
    EXPECT_LE(small.pixels[i + 1], 1);
  }
  EXPECT_TRUE(partial);

  // One colour stays that colour at any size.
  RgbaFrame flat;
  flat.width = 5;
  flat.height = 3;
  for (int i = 0; i < 15; ++i)
    flat.pixels.insert(flat.pixels.end(), {10, 120, 250, 255});
  for (auto [w, h] : {std::pair{17, 9}, std::pair{2, 1}}) {
    RgbaFrame out;
    ASSERT_TRUE(resize(flat, w, h, out));
    ASSERT_EQ(out.pixels.size(), size_t(w) * h * 4);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
      EXPECT_NEAR(out.pixels[i], 10, 1);
      EXPECT_NEAR(out.pixels[i + 1], 120, 1);
      EXPECT_NEAR(out.pixels[i + 2], 250, 1);
      EXPECT_EQ(out.pixels[i + 3], 255);
    }
  }
}

TEST(Geometry, ResizedSizes) {
  struct Case {
    const char* option;
    const char* value;
    int w, h;  // of a 300x200 frame
  } cases[] = {
      {"--resize", "150x50", 150, 50},
      {"--resize", "150x", 150, 100},
      {"--resize", "x50", 75, 50},
      {"--resize", "_x50", 75, 50},
      {"--resize", "1x", 1, 1},
      {"--resize", "x1", 2, 1},
      {"--resize", "600x", 600, 400},
      {"--resize-fit", "100x100", 100, 67},
      {"--resize-fit", "600x100", 150, 100},
      // Fit never enlarges.
      {"--resize-fit", "900x900", 300, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    ResizeSpec r;
    std::string error;
    ASSERT_TRUE(parse_resize(c.option, c.value, r, error)) << error;
    int w, h;
    resized_size(r, 300, 200, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(Geometry, ParsesValuesAndNamesTheBadOnes) {
  CropRect r;
  std::string error;
  ASSERT_TRUE(parse_crop("3,4+10x20", r, error)) << error;
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, 4);
  EXPECT_EQ(r.width, 10);
  EXPECT_EQ(r.height, 20);
  ASSERT_TRUE(parse_crop("10x20+3+4", r, error)) << error;
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.height, 20);
  EXPECT_TRUE(check_crop(r, 13, 24, error));
  EXPECT_FALSE(check_crop(r, 13, 23, error));
  EXPECT_EQ(error, "--crop: 3,4+10x20 reaches outside the 13x23 screen");

  int degrees = 0;
  EXPECT_TRUE(parse_rotate("270", degrees, error));
  EXPECT_EQ(degrees, 270);
  Flip f;
  EXPECT_TRUE(parse_flip("v", f, error));
  EXPECT_EQ(f, Flip::kVertical);

  struct Bad {
    const char* option;
    const char* value;
  } bad[] = {{"--crop", ""},           {"--crop", "3,4+10"},
             {"--crop", "3,4+0x5"},    {"--crop", "-1,4+10x20"},
             {"--crop", "3,4+10x20x"}, {"--crop", "3,4+70000x2"},
             {"--rotate", "45"},       {"--rotate", "-90"},
             {"--flip", "d"},          {"--resize", "x"},
             {"--resize", "0x10"},     {"--resize", "10"},
             {"--resize", "10x10x"},   {"--resize-fit", "10x"},
             {"--resize", "66000x1"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.option) + " " + b.value);
    std::string why;
    const std::string o = b.option;
    bool ok;
    if (o == "--crop")
      ok = parse_crop(b.value, r, why);
    else if (o == "--rotate")
      ok = parse_rotate(b.value, degrees, why);
    else if (o == "--flip")
      ok = parse_flip(b.value, f, why);
    else {
      ResizeSpec rs;
      ok = parse_resize(o, b.value, rs, why);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(why.rfind(o + ": \"" + b.value + "\"", 0), 0u) << why;
  }
}

}  // namespace
}  // namespace zoqgif
