// zoq-gif encode's edits end to end: frames picked, inputs placed on one
// screen, crop, rotate, flip and resize of the composited frames, --lossy
// (the codes the file carries are the plan's), near-duplicate frames
// merged, --max-size and the usage errors that name their value. Every GIF
// written is read back by giflib, Pillow and ImageMagick and must show the
// frames zoq-gif decodes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "encode_edit.hpp"
#include "gif/gif_reader.hpp"
#include "gif/lossy.hpp"
#include "tool_helpers.hpp"

namespace tooltest {
namespace {

using Frames = std::vector<Bytes>;

// Transparent pixels all zero, so that frames compare as viewers show them.
Bytes shown(Bytes rgba) {
  for (size_t i = 0; i < rgba.size(); i += 4)
    if (rgba[i + 3] == 0) std::fill_n(&rgba[i], 4, 0);
  return rgba;
}

struct Decoded {
  int width = 0, height = 0;
  Frames frames;
  std::vector<std::string> pams;
};

// zoq-gif's own frames of a GIF.
Decoded ours(const TempDir& tmp, const std::string& gif,
             const std::string& tag) {
  Decoded d;
  std::string why;
  d.pams = decode_frames(gif, tmp.path("ours-" + tag), why);
  EXPECT_EQ(why, "");
  for (const std::string& f : d.pams) {
    const Pnm p = read_pnm(f);
    d.width = p.width;
    d.height = p.height;
    d.frames.push_back(shown(to_rgba(p)));
  }
  return d;
}

// Empty when giflib, Pillow and ImageMagick all show `gif` as zoq-gif
// decodes it; else who differs.
std::string viewers_differ(const TempDir& tmp, const std::string& gif,
                           const std::string& tag) {
  const Decoded d = ours(tmp, gif, "viewers-" + tag);
  if (d.frames.empty()) return "zoq-gif decoded no frame";
  const GiflibFrames g = giflib_composite(gif);
  if (g.rgba.size() != d.frames.size()) return "giflib: another frame count";
  for (size_t i = 0; i < g.rgba.size(); ++i)
    if (shown(g.rgba[i]) != d.frames[i])
      return "giflib: frame " + std::to_string(i) + " differs";
  const std::string pillow = pillow_differs(ZOQ_PYTHON3, gif, d.pams);
  if (!pillow.empty()) return "Pillow: " + pillow;
  const std::string im = tmp.path("im-" + tag);
  mkdir(im.c_str(), 0700);
  if (std::string(ZOQ_CONVERT).empty())
    return "ImageMagick's convert is not installed (Debian's imagemagick)";
  Child convert;
  convert.program = ZOQ_CONVERT;
  Result r = run({gif, "-coalesce", "PAM:" + im + "/%05d.pam"}, convert);
  if (r.status != 0) return "convert: " + r.err;
  Child python;
  python.program = ZOQ_PYTHON3;
  r = run({ZOQ_FRAMES_SCRIPT, "pams", im, tmp.path("ours-viewers-" + tag)},
          python);
  if (r.status != 0)
    return "ImageMagick: " + std::string(r.out.begin(), r.out.end()) + r.err;
  return "";
}

// The delays of a GIF's frames, by giflib.
std::vector<int> delays_of(const std::string& gif) {
  std::vector<int> out;
  const GiflibFile f = giflib_slurp(gif);
  for (int i = 0; f && i < f->ImageCount; ++i) {
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(f.get(), i, &gcb);
    out.push_back(gcb.DelayTime);
  }
  return out;
}

// A 7x5 animation of three frames with a global table of eight colours,
// index 7 transparent: a whole first frame, a 3x2 patch with a hole, and
// a frame that leaves a pixel transparent. Delays 10, 20, 30.
void write_animation(const std::string& path) {
  std::vector<uint8_t> gct;
  for (int i = 0; i < 8; ++i)
    gct.insert(gct.end(), {static_cast<uint8_t>(i * 36),
                           static_cast<uint8_t>(255 - i * 30),
                           static_cast<uint8_t>(i * i * 5)});
  std::vector<Frame> f(3);
  f[0].width = 7;
  f[0].height = 5;
  f[0].disposal = 1;
  f[0].transparent = 7;
  for (int i = 0; i < 35; ++i) f[0].pixels.push_back((i * 3 + i / 7) % 7);
  f[1].left = 2;
  f[1].top = 1;
  f[1].width = 3;
  f[1].height = 2;
  f[1].disposal = 2;
  f[1].transparent = 7;
  f[1].pixels = {1, 7, 2, 3, 4, 5};
  f[2] = f[0];
  f[2].pixels[8] = 7;
  f[2].pixels[20] = 6;
  write_gif(path, 7, 5, gct, f);
  // giflib_composite reads the delays back from these extensions only
  // when they are set: give each frame its own.
  Bytes b = read_bytes(path);
  int k = 0;
  for (size_t i = 0; i + 7 < b.size(); ++i)
    if (b[i] == 0x21 && b[i + 1] == 0xF9 && b[i + 2] == 4) {
      b[i + 4] = static_cast<uint8_t>(10 * ++k);
      i += 7;
    }
  write_bytes(path, b);
}

// The reference edits, written out plainly: x, y of the result from the
// source pixel.
Bytes crop_ref(const Bytes& f, int w, int x0, int y0, int cw, int ch) {
  Bytes out;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      out.insert(out.end(), &f[((y0 + y) * w + x0 + x) * 4],
                 &f[((y0 + y) * w + x0 + x) * 4] + 4);
  return out;
}

Bytes rotate_ref(const Bytes& f, int w, int h, int degrees, int& ow, int& oh) {
  ow = degrees == 180 ? w : h;
  oh = degrees == 180 ? h : w;
  Bytes out(f.size());
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int sx = x, sy = y;
      if (degrees == 90) sx = y, sy = h - 1 - x;
      if (degrees == 180) sx = w - 1 - x, sy = h - 1 - y;
      if (degrees == 270) sx = w - 1 - y, sy = x;
      std::copy_n(&f[(sy * w + sx) * 4], 4, &out[(y * ow + x) * 4]);
    }
  return out;
}

Bytes flip_ref(const Bytes& f, int w, int h, bool horizontal) {
  Bytes out(f.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = horizontal ? w - 1 - x : x,
                sy = horizontal ? y : h - 1 - y;
      std::copy_n(&f[(sy * w + sx) * 4], 4, &out[(y * w + x) * 4]);
    }
  return out;
}

TEST(EncodeEdit, CropRotateFlipAndFrameListsMovePixelsExactly) {
  TempDir tmp;
  const std::string in = tmp.path("in.gif");
  write_animation(in);
  const GiflibFrames src = giflib_composite(in);
  ASSERT_EQ(src.rgba.size(), 3u);
  const int w = src.width, h = src.height;
  Frames source;
  for (const Bytes& f : src.rgba) source.push_back(shown(f));

  struct Case {
    std::vector<std::string> args;
    std::vector<size_t> frames;  // of the source, in order
    std::vector<int> delays;
    int op;  // 0 none, 1 crop 1,1+4x3, 2.. rotate 90/180/270, 5/6 flip h/v
  };
  const std::vector<Case> cases = {
      {{"--crop", "1,1+4x3"}, {0, 1, 2}, {10, 20, 30}, 1},
      {{"--rotate", "90"}, {0, 1, 2}, {10, 20, 30}, 2},
      {{"--rotate", "180"}, {0, 1, 2}, {10, 20, 30}, 3},
      {{"--rotate", "270"}, {0, 1, 2}, {10, 20, 30}, 4},
      {{"--flip", "h"}, {0, 1, 2}, {10, 20, 30}, 5},
      {{"--flip", "v"}, {0, 1, 2}, {10, 20, 30}, 6},
      {{"--frames", "2,0-1"}, {2, 0, 1}, {30, 10, 20}, 0},
      {{"--frames", "1-"}, {1, 2}, {20, 30}, 0},
      {{"--drop", "1"}, {0, 2}, {10, 30}, 0},
      {{"--drop", "0", "--interlace", "--rotate", "90"}, {1, 2}, {20, 30}, 2},
      {{"--frames", "1", "--crop", "2,1+3x2"}, {1}, {0}, 1},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::string out = tmp.path("out" + std::to_string(k) + ".gif");
    std::vector<std::string> args = {"encode", in, out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = zoq_gif(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const Decoded d = ours(tmp, out, std::to_string(k));
    ASSERT_EQ(d.frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const Bytes& f = source[c.frames[i]];
      int ow = w, oh = h;
      Bytes want = f;
      if (c.op == 1) {
        const bool small = c.args.size() > 2;
        ow = small ? 3 : 4;
        oh = small ? 2 : 3;
        want = crop_ref(f, w, small ? 2 : 1, 1, ow, oh);
      } else if (c.op >= 2 && c.op <= 4) {
        want = rotate_ref(f, w, h, 90 * (c.op - 1), ow, oh);
      } else if (c.op >= 5) {
        want = flip_ref(f, w, h, c.op == 5);
      }
      EXPECT_EQ(d.width, ow);
      EXPECT_EQ(d.height, oh);
      EXPECT_EQ(d.frames[i], want) << "frame " << i;
    }
    if (c.frames.size() > 1) {
      EXPECT_EQ(delays_of(out), c.delays);
    }
    EXPECT_EQ(viewers_differ(tmp, out, "v" + std::to_string(k)), "");
    ++k;
  }
}

// A w x h RGB PNG from a function of x, y.
// Returns the pixels, r, g, b.
template <typename Colour>
Bytes write_rgb_png(const std::string& path, int w, int h, Colour colour) {
  Bytes rows;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::array<uint8_t, 3> c = colour(x, y);
      rows.insert(rows.end(), c.begin(), c.end());
    }
  }
  write_png_raw(path, w, h, 2, 8, rows);
  return rows;
}

TEST(EncodeEdit, ResizeResamplesAndReducesColoursOnlyWhenTheyDoNotFit) {
  TempDir tmp;
  // One colour stays one colour, whatever the filter: no reduction.
  const std::string flat = tmp.path("flat.png");
  write_rgb_png(flat, 10, 6, [](int, int) {
    return std::array<uint8_t, 3>{40, 120, 200};
  });
  for (const std::vector<std::string>& r :
       {std::vector<std::string>{"--resize", "5x3"},
        {"--resize", "20x"},
        {"--resize", "x3"},
        {"--resize-fit", "4x4"}}) {
    SCOPED_TRACE(r[0] + " " + r[1]);
    const std::string out = tmp.path("flat.gif");
    const Outcome o = zoq_gif({"encode", flat, out, r[0], r[1]});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(has(o.err, "reduced")) << o.err;
    const Decoded d = ours(tmp, out, "flat" + r[1]);
    ASSERT_EQ(d.frames.size(), 1u);
    const int want_w = r[1] == "5x3"   ? 5
                       : r[1] == "20x" ? 20
                       : r[1] == "x3"  ? 5
                                       : 4;
    const int want_h = r[1] == "20x" ? 12 : r[1] == "4x4" ? 2 : 3;
    EXPECT_EQ(d.width, want_w);
    EXPECT_EQ(d.height, want_h);
    for (size_t i = 0; i < d.frames[0].size(); i += 4)
      ASSERT_EQ(Bytes(&d.frames[0][i], &d.frames[0][i] + 4),
                (Bytes{40, 120, 200, 255}));
  }
  // 16x16 of 256 colours, exact as they are; enlarged, the filter makes
  // colours between them, which are reduced again. From a pipe.
  const std::string many = tmp.path("many.png");
  write_rgb_png(many, 16, 16, [](int x, int y) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(x * 16),
                                  static_cast<uint8_t>(y * 16), 99};
  });
  Outcome o = zoq_gif({"encode", many, tmp.path("exact.gif")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(has(o.err, "reduced")) << o.err;
  const Result r = run({"encode", "-", "-", "--resize", "24x24"},
                       with_stdin(read_bytes(many)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "reduced")) << r.err;
  write_bytes(tmp.path("big.gif"), r.out);
  const Decoded d = ours(tmp, tmp.path("big.gif"), "big");
  EXPECT_EQ(d.width, 24);
  EXPECT_EQ(d.height, 24);
  // Corners keep their colours' neighbourhood: resampling, not noise.
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_NEAR(d.frames[0][0], 0, 12);
  EXPECT_NEAR(d.frames[0][(24 * 24 - 1) * 4], 240, 12);
  EXPECT_EQ(viewers_differ(tmp, tmp.path("big.gif"), "big"), "");

  // An animation with transparency: pixels stay opaque or transparent.
  const std::string anim = tmp.path("anim.gif");
  write_animation(anim);
  o = zoq_gif({"encode", anim, tmp.path("anim2.gif"), "--resize", "14x10"});
  ASSERT_EQ(o.status, 0) << o.err;
  const Decoded a = ours(tmp, tmp.path("anim2.gif"), "anim");
  ASSERT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.width, 14);
  EXPECT_EQ(viewers_differ(tmp, tmp.path("anim2.gif"), "anim"), "");
}

TEST(EncodeEdit, InputsOfDifferentSizesShareOneScreenAtTheirOffsets) {
  TempDir tmp;
  const std::string big = tmp.path("big.png"), small = tmp.path("small.png");
  write_rgb_png(big, 4, 3, [](int, int) {
    return std::array<uint8_t, 3>{200, 0, 0};
  });
  write_rgb_png(small, 2, 2, [](int x, int) {
    return std::array<uint8_t, 3>{0, static_cast<uint8_t>(100 + x * 100), 0};
  });
  const Bytes red{200, 0, 0, 255}, none{0, 0, 0, 0};
  auto at = [](const Bytes& f, int w, int x, int y) {
    return Bytes(&f[(y * w + x) * 4], &f[(y * w + x) * 4] + 4);
  };
  // The second at 3,2 from a pipe: the screen grows to 5x4 to hold it.
  Result r = run({"encode", big, "-@3,2", "-"}, with_stdin(read_bytes(small)));
  ASSERT_EQ(r.status, 0) << r.err;
  write_bytes(tmp.path("a.gif"), r.out);
  Decoded d = ours(tmp, tmp.path("a.gif"), "a");
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.width, 5);
  EXPECT_EQ(d.height, 4);
  EXPECT_EQ(at(d.frames[0], 5, 0, 0), red);
  EXPECT_EQ(at(d.frames[0], 5, 4, 3), none);
  EXPECT_EQ(at(d.frames[1], 5, 3, 2), (Bytes{0, 100, 0, 255}));
  EXPECT_EQ(at(d.frames[1], 5, 4, 3), (Bytes{0, 200, 0, 255}));
  EXPECT_EQ(at(d.frames[1], 5, 0, 0), none);
  EXPECT_EQ(viewers_differ(tmp, tmp.path("a.gif"), "a"), "");

  // --screen cuts off what lies outside, and says so.
  Outcome o = zoq_gif(
      {"encode", big, small + "@2,1", tmp.path("b.gif"), "--screen", "3x2"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.err, "cut off")) << o.err;
  d = ours(tmp, tmp.path("b.gif"), "b0");
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.width, 3);
  EXPECT_EQ(at(d.frames[1], 3, 2, 1), (Bytes{0, 100, 0, 255}));
  EXPECT_EQ(viewers_differ(tmp, tmp.path("b.gif"), "b"), "");

  // A file whose name ends in @X,Y is that file.
  const std::string odd = tmp.path("odd@1,1");
  write_bytes(odd, read_bytes(small));
  o = zoq_gif({"encode", odd, tmp.path("c.gif")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ours(tmp, tmp.path("c.gif"), "c").width, 2);
}

// A photo-like 48x32 picture: smooth gradients with a little noise.
Bytes write_photo(const std::string& path, unsigned seed, int brighter = 0) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  return write_rgb_png(path, 48, 32, [&](int x, int y) {
    auto c = [&](int v) {
      return static_cast<uint8_t>(std::clamp(v + brighter, 0, 255));
    };
    return std::array<uint8_t, 3>{c(x * 5 + noise(rng)), c(y * 7 + noise(rng)),
                                  c(128 + (x - y) * 2 + noise(rng))};
  });
}

std::vector<Bytes> image_data_of(const Bytes& gif) {
  const zoqgif::GifFile f = zoqgif::parse_gif(gif);
  std::vector<Bytes> out;
  for (const zoqgif::ImageInfo& im : f.images)
    out.emplace_back(gif.begin() + im.data_offset, gif.begin() + im.data_end);
  return out;
}

int64_t codes_of(const Bytes& gif) {
  int64_t n = 0;
  for (const Bytes& d : image_data_of(gif)) n += codes_in(d);
  return n;
}

TEST(EncodeEdit, LossyWritesThePlannedCodesWithinTheLoss) {
  TempDir tmp;
  const std::string photo = tmp.path("photo.png");
  const Bytes source = write_photo(photo, 7);
  const Bytes exact_gif = [&] {
    const Outcome o = zoq_gif({"encode", photo, tmp.path("exact.gif")});
    EXPECT_EQ(o.status, 0) << o.err;
    return read_bytes(tmp.path("exact.gif"));
  }();
  const Decoded exact = ours(tmp, tmp.path("exact.gif"), "exact");
  int64_t last = codes_of(exact_gif);
  for (int level : {20, 80, 200}) {
    SCOPED_TRACE(level);
    const std::string out = tmp.path("l" + std::to_string(level) + ".gif");
    for (bool interlace : {false, true}) {
      std::vector<std::string> args = {"encode", photo, out, "--lossy",
                                       std::to_string(level)};
      if (interlace) args.push_back("--interlace");
      const Outcome o = zoq_gif(args);
      ASSERT_EQ(o.status, 0) << o.err;
      // The note gives the plan's count; the file carries exactly that.
      const int64_t codes = codes_of(read_bytes(out));
      EXPECT_TRUE(has(o.err, "--lossy " + std::to_string(level) + ": " +
                                 std::to_string(codes) + " codes planned"))
          << o.err << " codes in the file: " << codes;
      if (!interlace) {
        EXPECT_LT(codes, last);
        last = codes;
      }
      const Decoded d =
          ours(tmp, out, std::to_string(level) + (interlace ? "i" : ""));
      ASSERT_EQ(d.frames.size(), 1u);
      // Each pixel at most the loss further from the picture's colour
      // than the lossless file's is.
      double over = 0;
      for (size_t i = 0; i < source.size() / 3; ++i) {
        auto from_source = [&](const Bytes& f) {
          double s = 0;
          for (int k = 0; k < 3; ++k)
            s += std::pow(f[i * 4 + k] - source[i * 3 + k], 2);
          return std::sqrt(s);
        };
        over = std::max(
            over, from_source(d.frames[0]) - from_source(exact.frames[0]));
      }
      EXPECT_LE(over, zoqgif::lossy_distance(level) + 1e-3);
      EXPECT_EQ(viewers_differ(
                    tmp, out, std::to_string(level) + (interlace ? "vi" : "v")),
                "");
    }
  }
}

TEST(EncodeEdit, LossyMergesNearDuplicateFramesAndKeepsTheAnimationRight) {
  TempDir tmp;
  // Three frames: a photo, the same two levels brighter, another photo.
  const std::string a = tmp.path("a.png"), b = tmp.path("b.png"),
                    c = tmp.path("c.png");
  write_photo(a, 1);
  write_photo(b, 1, 2);
  write_photo(c, 2);
  const std::string lossless = tmp.path("lossless.gif"),
                    lossy = tmp.path("lossy.gif");
  Outcome o = zoq_gif({"encode", a, b, c, lossless, "--delay", "10,20,30"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(delays_of(lossless), (std::vector<int>{10, 20, 30}));
  o = zoq_gif(
      {"encode", a, b, c, lossy, "--delay", "10,20,30", "--lossy", "40"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.err, "merged 1 near-duplicate")) << o.err;
  EXPECT_EQ(delays_of(lossy), (std::vector<int>{30, 30}));
  EXPECT_LT(read_bytes(lossy).size(), read_bytes(lossless).size());
  const int64_t codes = codes_of(read_bytes(lossy));
  EXPECT_TRUE(has(o.err, std::to_string(codes) + " codes planned")) << o.err;
  EXPECT_EQ(viewers_differ(tmp, lossy, "lossy"), "");
}

TEST(EncodeEdit, MaxSizeFindsASettingThatFitsOrWritesTheSmallest) {
  TempDir tmp;
  const std::string photo = tmp.path("photo.png");
  write_photo(photo, 3);
  Outcome o = zoq_gif({"encode", photo, tmp.path("full.gif")});
  ASSERT_EQ(o.status, 0) << o.err;
  const size_t full = read_bytes(tmp.path("full.gif")).size();
  // Three quarters of the lossless size: some lossy level reaches it.
  const std::string budget = std::to_string(full * 3 / 4);
  o = zoq_gif({"encode", photo, tmp.path("fit.gif"), "--max-size", budget});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.err, "--max-size " + budget + ": chose --lossy")) << o.err;
  EXPECT_LE(read_bytes(tmp.path("fit.gif")).size(), full * 3 / 4);
  EXPECT_EQ(viewers_differ(tmp, tmp.path("fit.gif"), "fit"), "");
  // The lossless file fits a budget of its own size: nothing changes.
  o = zoq_gif({"encode", photo, tmp.path("same.gif"), "--max-size",
               std::to_string(full)});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.err, "chose --lossy 0 and --colors 256")) << o.err;
  EXPECT_EQ(read_bytes(tmp.path("same.gif")), read_bytes(tmp.path("full.gif")));
  // 100 bytes cannot hold it: exit 1, the smallest written, from a pipe.
  const Result r = run({"encode", "-", "-", "--max-size", "100"},
                       with_stdin(read_bytes(photo)));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "does not fit --max-size 100")) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_LT(r.out.size(), full / 2);
  write_bytes(tmp.path("small.gif"), r.out);
  EXPECT_EQ(viewers_differ(tmp, tmp.path("small.gif"), "small"), "");
  // --max-size K.
  o = zoq_gif({"encode", photo, tmp.path("k.gif"), "--max-size", "1K"});
  EXPECT_LE(read_bytes(tmp.path("k.gif")).size(),
            o.status == 0 ? size_t{1024} : full);
}

TEST(EncodeEdit, BadEditsAreUsageErrorsThatNameTheValueAndWriteNothing) {
  TempDir tmp;
  const std::string in = tmp.path("in.gif");
  write_animation(in);
  const std::string out = tmp.path("out.gif");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--crop", "5,3+4x3"}, "5,3+4x3"},
      {{"--crop", "1,1+0x2"}, "1,1+0x2"},
      {{"--crop", "a,b"}, "a,b"},
      {{"--frames", "3"}, "3"},
      {{"--frames", ""}, "--frames"},
      {{"--frames", "1-x"}, "1-x"},
      {{"--drop", "0-2"}, "0-2"},
      {{"--frames", "0", "--drop", "1"}, "--drop"},
      {{"--rotate", "45"}, "45"},
      {{"--flip", "x"}, "\"x\""},
      {{"--resize", "0x"}, "0x"},
      {{"--resize", "10x", "--resize-fit", "4x4"}, "--resize-fit"},
      {{"--resize-fit", "10x"}, "10x"},
      {{"--resize", "100x100", "--max-pixels", "20000"}, "--max-pixels 20000"},
      {{"--lossy", "201"}, "201"},
      {{"--max-size", "0"}, "\"0\""},
      {{"--max-size", "1X"}, "1X"},
      {{"--screen", "0x3"}, "0x3"},
  };
  for (const auto& [opts, named] : cases) {
    SCOPED_TRACE(opts[0] + " " + opts[1]);
    std::vector<std::string> args = {"encode", in, out};
    args.insert(args.end(), opts.begin(), opts.end());
    const Outcome o = zoq_gif(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(has(o.err, named)) << o.err;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "something was written";
  }
  // A crop outside the screen of a still read from a pipe, too.
  const Result r = run({"encode", "-", "-", "--crop", "0,0+8x5"},
                       with_stdin(read_bytes(in)));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(has(r.err, "0,0+8x5")) << r.err;
}

TEST(EncodeEdit, ProgressShowsOnATerminalAfterASecondAndIsErased) {
  using Clock = zoqgif::Progress::Clock;
  const Clock::time_point t0{};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  {
    std::ostringstream err;
    zoqgif::Progress p(err, false, t0);  // not a terminal, or --quiet
    p.begin("", 10, t0);
    p.step_at(3, ms(5000));
    p.done();
    EXPECT_EQ(err.str(), "");
  }
  std::ostringstream err;
  zoqgif::Progress p(err, true, t0);
  p.begin("", 10, t0);
  p.step_at(1, ms(900));  // under a second: nothing yet
  EXPECT_EQ(err.str(), "");
  p.step_at(1, ms(2000));  // 2 of 10 in 2 s: 8 s left
  EXPECT_EQ(err.str(),
            "\rzoq-gif encode: 2 of 10 frames encoded, about 8 s left");
  const std::string first = err.str();
  p.step_at(1, ms(2100));  // a quarter second between lines
  EXPECT_EQ(err.str(), first);
  // A second file (another --max-size setting) reckons from its start.
  p.begin("--lossy 100 --colors 256: ", 4, ms(3000));
  p.step_at(1, ms(4000));  // 1 of 4 in 1 s
  EXPECT_TRUE(has(err.str(),
                  "\rzoq-gif encode: --lossy 100 --colors 256: 1 of 4 frames "
                  "encoded, about 3 s left"))
      << err.str();
  p.step_at(5, ms(5000));  // past the estimate; the longer line before is
                           // blanked out
  const std::string last =
      "zoq-gif encode: --lossy 100 --colors 256: 6 frames "
      "encoded, finishing";
  const std::string before =
      "zoq-gif encode: --lossy 100 --colors 256: 1 of 4 "
      "frames encoded, about 3 s left";
  EXPECT_TRUE(has(err.str(),
                  "\r" + last + std::string(before.size() - last.size(), ' ')))
      << err.str();
  p.done();
  const std::string all = err.str();
  EXPECT_EQ(all.substr(all.size() - last.size() - 2),
            "\r" + std::string(last.size(), ' ') + "\r");
}

}  // namespace
}  // namespace tooltest
