// zoq-gif encode end to end: colour reduction, the alpha rule, animations
// from pictures and from GIFs, and the frame optimizer. giflib reads every
// file written and must see exactly the pixels intended.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "picture/colours.hpp"
#include "picture/reduce.hpp"
#include "tool_helpers.hpp"

namespace tooltest {
namespace {

std::string corpus(const std::string& name) {
  return std::string(ZOQ_CORPUS_DIR) + "/" + name;
}

void write_pam(const std::string& path, int w, int h, const Bytes& rgba) {
  const std::string head =
      "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), rgba.begin(), rgba.end());
  write_bytes(path, b);
}

// What giflib sees beyond the pixels: per image its rectangle, delay,
// disposal, transparency and local table size, and the loop count.
struct GifLayout {
  int screen_w = 0, screen_h = 0;
  int global_entries = 0;  // 0: no global table
  int loop = -1;           // -1: no NETSCAPE2.0 extension
  struct Image {
    int left, top, width, height, delay, disposal, transparent, local_entries;
  };
  std::vector<Image> images;
  int extensions = 0;  // every extension block in the file
};

GifLayout giflib_layout(const std::string& path) {
  GifLayout r;
  const GiflibFile file = tooltest::giflib_slurp(path);
  if (!file) return r;
  GifFileType* g = file.get();
  r.screen_w = g->SWidth;
  r.screen_h = g->SHeight;
  r.global_entries = g->SColorMap ? g->SColorMap->ColorCount : 0;
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& im = g->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, i, &gcb);
    r.images.push_back(
        {im.ImageDesc.Left, im.ImageDesc.Top, im.ImageDesc.Width,
         im.ImageDesc.Height, gcb.DelayTime, gcb.DisposalMode,
         gcb.TransparentColor,
         im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap->ColorCount : 0});
    for (int e = 0; e < im.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = im.ExtensionBlocks[e];
      if (b.Function != CONTINUE_EXT_FUNC_CODE) ++r.extensions;
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 &&
          e + 1 < im.ExtensionBlockCount &&
          im.ExtensionBlocks[e + 1].ByteCount >= 3) {
        const GifByteType* d = im.ExtensionBlocks[e + 1].Bytes;
        r.loop = d[1] | (d[2] << 8);
      }
    }
  }
  return r;
}

// A picture with many colours: smooth gradients and some noise.
Bytes photo(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes rgba;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 9) - 4;
      auto clamp = [](double v) {
        return static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
      };
      rgba.insert(rgba.end(),
                  {clamp(255.0 * x / w + n), clamp(255.0 * y / h + n),
                   clamp(128 + 100 * std::sin((x + y) / 9.0) + n), 255});
    }
  return rgba;
}

double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// --- colour reduction -----------------------------------------------------

TEST(EncodeColours, ManyColoursAreReducedToWhatTheQuantizerMade) {
  if (!zoqgif::can_reduce_colours())
    GTEST_SKIP() << "built without libimagequant";
  TempDir tmp;
  const int w = 96, h = 64;
  const Bytes src = photo(w, h, 1);
  write_pam(tmp.path("p.pam"), w, h, src);
  struct Case {
    std::vector<std::string> options;
    int colours;
    double dither;
  } cases[] = {{{}, 256, 1.0},
               {{"--colors", "16"}, 16, 1.0},
               {{"--colors", "40", "--dither", "0"}, 40, 0.0},
               {{"--dither", "0.5"}, 256, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    std::vector<std::string> args = {"encode", tmp.path("p.pam"),
                                     tmp.path("p.gif")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = zoq_gif(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "reduced ")) << r.err;
    EXPECT_TRUE(has(r.err, "with libimagequant (quality ")) << r.err;

    // The same reduction in process: giflib must show exactly its pixels.
    zoqgif::Reduction red;
    std::string error;
    ASSERT_TRUE(zoqgif::reduce_colours({src.data()}, w, h, c.colours, c.dither,
                                       red, error))
        << error;
    Bytes want;
    std::set<uint32_t> used;
    for (uint8_t i : red.frames[0].indices) {
      const uint8_t* p = &red.frames[0].palette[i * 4];
      want.insert(want.end(), {p[0], p[1], p[2], 255});
      used.insert(zoqgif::colour_key(p));
    }
    EXPECT_TRUE(has(r.err, "colours to " + std::to_string(used.size()) + " "))
        << r.err;
    const GiflibFrames got = giflib_composite(tmp.path("p.gif"));
    ASSERT_EQ(got.rgba.size(), 1u);
    EXPECT_EQ(got.rgba[0], want);
    const GifLayout l = giflib_layout(tmp.path("p.gif"));
    size_t entries = 2;
    while (entries < used.size()) entries *= 2;
    EXPECT_LE(used.size(), static_cast<size_t>(c.colours));
    EXPECT_EQ(l.global_entries, static_cast<int>(entries));
    if (c.colours == 256) {
      EXPECT_GE(psnr(src, got.rgba[0]), 30) << c.dither;
    }
  }
}

TEST(EncodeColours, WithoutTheQuantizerMoreColoursAreRefusedNamingThePackage) {
  // The MIT build encodes what fits exactly and refuses the rest, naming
  // the input, its colours and the package that would reduce them.
  TempDir tmp;
  auto colours = [](int n) {
    Bytes rgba;
    for (int i = 0; i < n; ++i)
      rgba.insert(rgba.end(), {static_cast<uint8_t>(i),
                               static_cast<uint8_t>(i >> 8), 9, 255});
    return rgba;
  };
  write_pam(tmp.path("300.pam"), 30, 10, colours(300));
  write_pam(tmp.path("200.pam"), 20, 10, colours(200));
  Child how;
  how.program = ZOQ_GIF_TOOL_WITHOUT_QUANTIZER;
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::string message;  // empty: written exactly
  } cases[] = {
      {"300.pam", {}, "300.pam: 300 colours: more than 256 colours need"},
      {"200.pam", {"--colors", "16"}, "200.pam: 200 colours: more than 16"},
      {"200.pam", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"encode", tmp.path(c.input),
                                     tmp.path("o.gif"), "--module",
                                     ZOQ_GIF_MODULE};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args, how);
    if (c.message.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(giflib_composite(tmp.path("o.gif")).rgba.at(0), colours(200));
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_TRUE(has(r.err,
                    "built without libimagequant (the Debian package "
                    "libimagequant-dev)"))
        << r.err;
    EXPECT_THROW(read_bytes(tmp.path("o.gif")), std::runtime_error);
  }
}

TEST(EncodeColours, AlphaBelowHalfIsTransparentTheRestOpaque) {
  TempDir tmp;
  // A red square with a soft shadow: alpha falls from 255 to 0 beside it.
  const int w = 40, h = 20;
  Bytes rgba(w * h * 4, 0);
  size_t partial = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(y * w + x) * 4];
      if (x < 20) {
        p[0] = 220, p[3] = 255;
      } else {
        p[0] = p[1] = p[2] = 10;
        p[3] = static_cast<uint8_t>(std::max(0, 255 - (x - 20) * 14));
        partial += p[3] != 0 && p[3] != 255;
      }
    }
  write_pam(tmp.path("s.pam"), w, h, rgba);
  const Outcome r = zoq_gif({"encode", tmp.path("s.pam"), tmp.path("s.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      has(r.err, std::to_string(partial) + " pixels with partial alpha"))
      << r.err;
  const GiflibFrames got = giflib_composite(tmp.path("s.gif"));
  ASSERT_EQ(got.rgba.size(), 1u);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const bool opaque = rgba[i + 3] >= 128;
    ASSERT_EQ(got.rgba[0][i + 3], opaque ? 255 : 0) << "pixel " << i / 4;
    if (opaque) {
      ASSERT_EQ(got.rgba[0][i], rgba[i]) << "pixel " << i / 4;
    }
  }
  // No partial alpha, no word of it.
  for (size_t i = 3; i < rgba.size(); i += 4)
    rgba[i] = rgba[i] >= 128 ? 255 : 0;
  write_pam(tmp.path("t.pam"), w, h, rgba);
  const Outcome quiet =
      zoq_gif({"encode", tmp.path("t.pam"), tmp.path("t.gif")});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

TEST(EncodeColours, AnRgbaPngPhotoKeepsItsShadowsEdgeWhenReduced) {
  // A photo-like RGBA PNG with a soft shadow: more colours than a table
  // holds and alpha falling across its right third. The quantizer sees the
  // picture after the alpha rule, and the GIF shows exactly its remapping,
  // transparent where alpha was below 128 and nowhere else.
  if (!zoqgif::can_reduce_colours())
    GTEST_SKIP() << "built without libimagequant";
  TempDir tmp;
  const int w = 90, h = 48;
  Bytes rgba = photo(w, h, 4);
  size_t partial = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 60; x < w; ++x) {
      uint8_t* p = &rgba[(y * w + x) * 4];
      p[3] = static_cast<uint8_t>(255 - (x - 60) * 255 / (w - 61));
      partial += p[3] != 0 && p[3] != 255;
    }
  write_png_raw(tmp.path("shadow.png"), w, h, 6, 8, rgba);
  const Outcome r =
      zoq_gif({"encode", tmp.path("shadow.png"), tmp.path("shadow.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      has(r.err, std::to_string(partial) + " pixels with partial alpha"))
      << r.err;
  EXPECT_TRUE(has(r.err, "reduced ")) << r.err;

  Bytes ruled = rgba;
  zoqgif::apply_alpha_rule(ruled);
  zoqgif::Reduction red;
  std::string error;
  ASSERT_TRUE(zoqgif::reduce_colours({ruled.data()}, w, h, 256, 1, red, error))
      << error;
  Bytes want;
  for (uint8_t i : red.frames[0].indices) {
    const uint8_t* p = &red.frames[0].palette[i * 4];
    if (p[3] >= 128)
      want.insert(want.end(), {p[0], p[1], p[2], 255});
    else
      want.insert(want.end(), {0, 0, 0, 0});
  }
  const GiflibFrames got = giflib_composite(tmp.path("shadow.gif"));
  ASSERT_EQ(got.rgba.size(), 1u);
  EXPECT_EQ(got.rgba[0], want);
  for (size_t i = 0; i < rgba.size(); i += 4)
    ASSERT_EQ(got.rgba[0][i + 3], rgba[i + 3] >= 128 ? 255 : 0)
        << "pixel " << i / 4;
}

TEST(EncodeColours, TheQuantizersThreadsLeaveTheResultAsItIs) {
  // --threads sets how many threads reduce colours (default 1, 0 one a
  // core); the file is the same whatever the number.
  if (!zoqgif::can_reduce_colours()) GTEST_SKIP() << "no libimagequant";
  TempDir tmp;
  const int w = 96, h = 64;
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  std::mt19937 rng(12);
  for (uint8_t& v : rgb) v = static_cast<uint8_t>(rng());
  write_png_raw(tmp.path("noise.png"), w, h, 2, 8, rgb);
  std::optional<Bytes> first;
  for (const char* threads : {"1", "0", "3"}) {
    SCOPED_TRACE(threads);
    const std::string out = tmp.path(std::string("t") + threads + ".gif");
    const Outcome r = zoq_gif(
        {"encode", tmp.path("noise.png"), out, "--threads", threads, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes b = read_bytes(out);
    if (first)
      EXPECT_EQ(b, *first);
    else
      first = b;
  }
  const Outcome d =
      zoq_gif({"encode", tmp.path("noise.png"), tmp.path("d.gif"), "-q"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(read_bytes(tmp.path("d.gif")), *first);
  for (const char* bad : {"-1", "x", "2000"}) {
    const Outcome u = zoq_gif(
        {"encode", tmp.path("noise.png"), tmp.path("u.gif"), "--threads", bad});
    EXPECT_EQ(u.status, 2) << bad;
    EXPECT_TRUE(has(u.err, "--threads")) << u.err;
  }
}

TEST(EncodeColours, UnusedAndDuplicateEntriesLeaveTheTable) {
  // 198 entries, half of them repeats and some never used: what is drawn
  // are 70 colours, so a 128-entry table, and every pixel as it was.
  TempDir tmp;
  std::vector<uint8_t> table(256 * 3, 0);
  for (int i = 0; i < 198; ++i) {
    const int colour = i < 100 ? i : i - 100;  // 100..197 repeat 0..97
    table[i * 3] = static_cast<uint8_t>(colour * 2);
    table[i * 3 + 1] = static_cast<uint8_t>(255 - colour);
    table[i * 3 + 2] = 77;
  }
  Frame f;
  f.width = 50;
  f.height = 40;
  std::mt19937 rng(5);
  for (int i = 0; i < 50 * 40; ++i) {
    const int c = static_cast<int>(rng() % 70);
    f.pixels.push_back(static_cast<uint8_t>(rng() % 2 ? c : c + 100));
  }
  write_gif(tmp.path("dup.gif"), 50, 40, table, {f});
  const Outcome r =
      zoq_gif({"encode", tmp.path("dup.gif"), tmp.path("out.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(giflib_layout(tmp.path("out.gif")).global_entries, 128);
  EXPECT_EQ(giflib_composite(tmp.path("out.gif")).rgba,
            giflib_composite(tmp.path("dup.gif")).rgba);
  EXPECT_LT(read_bytes(tmp.path("out.gif")).size(),
            read_bytes(tmp.path("dup.gif")).size());
}

// --- animations -----------------------------------------------------------

// Three frames over 30x20: a moving opaque square on a transparent field,
// the last one turning the first frame's pixels transparent.
std::vector<Bytes> moving_square() {
  std::vector<Bytes> frames;
  for (int k = 0; k < 3; ++k) {
    Bytes rgba(30 * 20 * 4, 0);
    for (int y = 4; y < 12; ++y)
      for (int x = 2 + k * 9; x < 10 + k * 9; ++x) {
        uint8_t* p = &rgba[(y * 30 + x) * 4];
        p[0] = static_cast<uint8_t>(60 * k + 40);
        p[1] = static_cast<uint8_t>(x * 8);
        p[2] = 200;
        p[3] = 255;
      }
    frames.push_back(rgba);
  }
  return frames;
}

TEST(EncodeAnimation, FramesFromPicturesShowEachPictureWithItsDelay) {
  TempDir tmp;
  const std::vector<Bytes> frames = moving_square();
  std::vector<std::string> args = {"encode"};
  for (size_t k = 0; k < frames.size(); ++k) {
    const std::string name = tmp.path("f" + std::to_string(k) + ".png");
    write_png_raw(name, 30, 20, 6, 8, frames[k]);
    args.push_back(name);
  }
  for (bool optimize : {true, false}) {
    SCOPED_TRACE(optimize ? "optimized" : "whole frames");
    std::vector<std::string> a = args;
    a.insert(a.end(), {tmp.path("a.gif"), "--delay", "7,30", "--loop", "3"});
    a.push_back(optimize ? "-O" : "--no-optimize");
    const Outcome r = zoq_gif(a);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(giflib_composite(tmp.path("a.gif")).rgba, frames);
    const GifLayout l = giflib_layout(tmp.path("a.gif"));
    ASSERT_EQ(l.images.size(), 3u);
    EXPECT_EQ(l.loop, 3);
    EXPECT_EQ(l.images[0].delay, 7);
    EXPECT_EQ(l.images[1].delay, 30);
    EXPECT_EQ(l.images[2].delay, 30);  // the last delay repeats
    for (const GifLayout::Image& im : l.images) {
      if (optimize) {
        EXPECT_LT(im.width * im.height, 30 * 20);
      } else {
        EXPECT_EQ(im.width, 30);
        EXPECT_EQ(im.height, 20);
      }
    }
    EXPECT_GT(l.global_entries, 0);  // few colours: one table for all
  }
  // Defaults: forever, a tenth of a second.
  std::vector<std::string> a = args;
  a.push_back(tmp.path("b.gif"));
  ASSERT_EQ(zoq_gif(a).status, 0);
  const GifLayout l = giflib_layout(tmp.path("b.gif"));
  EXPECT_EQ(l.loop, 0);
  EXPECT_EQ(l.images.at(1).delay, 10);
}

// Pictures of different sizes share the screen that holds both, each at
// its corner over transparency (edit_test.cpp has offsets and --screen).
TEST(EncodeAnimation, PicturesOfDifferentSizesShareTheScreenThatHoldsBoth) {
  TempDir tmp;
  write_pam(tmp.path("a.pam"), 3, 2, Bytes(3 * 2 * 4, 255));
  write_pam(tmp.path("b.pam"), 2, 3, Bytes(2 * 3 * 4, 255));
  const Outcome r = zoq_gif(
      {"encode", tmp.path("a.pam"), tmp.path("b.pam"), tmp.path("o.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  const GiflibFrames g = giflib_composite(tmp.path("o.gif"));
  ASSERT_EQ(g.rgba.size(), 2u);
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const size_t at = (size_t(y) * 3 + x) * 4 + 3;
      EXPECT_EQ(g.rgba[0][at], y < 2 ? 255 : 0) << x << "," << y;
      EXPECT_EQ(g.rgba[1][at], x < 2 ? 255 : 0) << x << "," << y;
    }

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--delay", "5,x"},
        {"--delay", "65536"},
        {"--loop", "-1"},
        {"--dither", "2"},
        {"--dither", "nan"}}) {
    std::vector<std::string> args = {"encode", tmp.path("a.pam"),
                                     tmp.path("o.gif")};
    args.insert(args.end(), bad.begin(), bad.end());
    const Outcome u = zoq_gif(args);
    EXPECT_EQ(u.status, 2) << bad[0] << " " << bad[1];
    EXPECT_TRUE(has(u.err, bad[0] + " must be")) << u.err;
  }
}

TEST(EncodeAnimation, AReencodedGifShowsTheSameFrames) {
  // The corpus animation (a 128-entry table, background disposal,
  // transparency), and giflib-written files of frames with their own
  // tables and of "restore to previous".
  TempDir tmp;
  std::vector<std::string> sources = {corpus("colorbox-loading.gif")};
  {
    // Two frames with 200 colours each, 400 in all: local tables.
    std::vector<Frame> frames(2);
    for (int k = 0; k < 2; ++k) {
      Frame& f = frames[k];
      f.width = 20;
      f.height = 10;
      f.disposal = 1;
      for (int i = 0; i < 256; ++i)
        f.lct.insert(f.lct.end(), {static_cast<uint8_t>(i),
                                   static_cast<uint8_t>(k * 100), 5});
      for (int i = 0; i < 200; ++i) f.pixels.push_back(static_cast<uint8_t>(i));
    }
    write_gif(tmp.path("local.gif"), 20, 10, {}, frames);
    sources.push_back(tmp.path("local.gif"));
  }
  write_previous(tmp.path("prev.gif"));
  sources.push_back(tmp.path("prev.gif"));
  for (const std::string& src : sources) {
    SCOPED_TRACE(src);
    const Outcome r = zoq_gif({"encode", src, tmp.path("re.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(nothing_but_kept(r.err))
        << r.err;  // nothing reduced, nothing made opaque
    expect_same_frames(src, tmp.path("re.gif"));
    const GifLayout a = giflib_layout(src),
                    b = giflib_layout(tmp.path("re.gif"));
    EXPECT_EQ(b.loop, a.loop);
    for (size_t i = 0; i < a.images.size(); ++i)
      EXPECT_EQ(b.images.at(i).delay, a.images[i].delay) << "frame " << i;
  }
  // The two frames of 200 colours each keep them in tables of their own.
  const Outcome r =
      zoq_gif({"encode", tmp.path("local.gif"), tmp.path("l.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  const GifLayout l = giflib_layout(tmp.path("l.gif"));
  EXPECT_EQ(l.global_entries, 0);
  ASSERT_EQ(l.images.size(), 2u);
  EXPECT_EQ(l.images[0].local_entries, 256);
}

TEST(EncodeAnimation, InputsAreHeldToThePixelLimitAndDamageIsStatusOne) {
  // A GIF input costs its screen for every frame, as decode --all would
  // store them; pictures add up the same way. Passing the limit is status 1,
  // as for decode.
  TempDir tmp;
  const std::string anim = corpus("colorbox-loading.gif");  // 31 of 32x32
  write_pam(tmp.path("a.pam"), 8, 8, Bytes(8 * 8 * 4, 255));
  struct Case {
    std::vector<std::string> inputs;
    const char* limit;
    const char* message;
  } cases[] = {
      {{anim}, "1000", "screen of 32x32 pixels exceeds --max-pixels 1000"},
      {{anim},
       "31743",
       "31 frames of 32x32 pixels exceed --max-pixels 31743 in all"},
      {{tmp.path("a.pam"), tmp.path("a.pam"), tmp.path("a.pam")},
       "191",
       "the frames have more than --max-pixels 191 pixels in all"},
      {{tmp.path("a.pam")},
       "63",
       "image of 8x8 pixels exceeds the limit of 63 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    args.insert(args.end(), {tmp.path("o.gif"), "--max-pixels", c.limit});
    const Outcome r = zoq_gif(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_THROW(read_bytes(tmp.path("o.gif")), std::runtime_error);
  }
  // One pixel more than each limit is enough.
  EXPECT_EQ(
      zoq_gif({"encode", anim, tmp.path("o.gif"), "--max-pixels", "31744"})
          .status,
      0);

  // Cut inside its image data, a GIF is written as decode shows it, with
  // the damage told and status 1.
  Frame f;
  f.width = f.height = 64;
  std::mt19937 rng(3);
  for (int i = 0; i < 64 * 64; ++i)
    f.pixels.push_back(static_cast<uint8_t>(rng() % 4));
  write_gif(tmp.path("n.gif"), 64, 64,
            {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, {f});
  const Bytes whole = read_bytes(tmp.path("n.gif"));
  write_bytes(tmp.path("cut.gif"), Bytes(whole.begin(), whole.end() - 300));
  const Outcome r =
      zoq_gif({"encode", tmp.path("cut.gif"), tmp.path("cut-out.gif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "cut.gif: offset ")) << r.err;
  ASSERT_EQ(
      zoq_gif({"decode", tmp.path("cut.gif"), tmp.path("cut.pam")}).status, 1);
  const GiflibFrames got = giflib_composite(tmp.path("cut-out.gif"));
  ASSERT_EQ(got.rgba.size(), 1u);
  EXPECT_EQ(got.rgba[0], to_rgba(read_pnm(tmp.path("cut.pam"))));
}

TEST(EncodeAnimation, OnlyWhatChangesIsDrawn) {
  // A 64x64 noise picture, then the same with a 5x4 patch changed: the
  // second frame is that patch, and a frame equal to the one before is a
  // single pixel.
  TempDir tmp;
  std::mt19937 rng(2);
  Bytes a(64 * 64 * 4);
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng() % 4 * 80);
  Bytes b = a;
  for (int y = 30; y < 34; ++y)
    for (int x = 10; x < 15; ++x) b[(y * 64 + x) * 4 + 1] = 7;
  write_pam(tmp.path("a.pam"), 64, 64, a);
  write_pam(tmp.path("b.pam"), 64, 64, b);
  const Outcome r = zoq_gif({"encode", tmp.path("a.pam"), tmp.path("b.pam"),
                             tmp.path("b.pam"), tmp.path("o.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(giflib_composite(tmp.path("o.gif")).rgba,
            (std::vector<Bytes>{a, b, b}));
  const GifLayout l = giflib_layout(tmp.path("o.gif"));
  ASSERT_EQ(l.images.size(), 3u);
  EXPECT_EQ(l.images[1].left, 10);
  EXPECT_EQ(l.images[1].top, 30);
  EXPECT_EQ(l.images[1].width, 5);
  EXPECT_EQ(l.images[1].height, 4);
  EXPECT_EQ(l.images[2].width * l.images[2].height, 1);
  for (const GifLayout::Image& im : l.images) EXPECT_EQ(im.local_entries, 0);
}

TEST(EncodeStill, MinimalLayout) {
  // An opaque still: no extension at all, one global table of the colours
  // it has; with a transparent pixel, one graphic control extension.
  TempDir tmp;
  Bytes rgba;
  for (int i = 0; i < 12; ++i)
    rgba.insert(rgba.end(), {static_cast<uint8_t>(i % 3 * 90), 1, 2, 255});
  write_pam(tmp.path("a.pam"), 4, 3, rgba);
  ASSERT_EQ(zoq_gif({"encode", tmp.path("a.pam"), tmp.path("a.gif")}).status,
            0);
  GifLayout l = giflib_layout(tmp.path("a.gif"));
  EXPECT_EQ(l.extensions, 0);
  EXPECT_EQ(l.global_entries, 4);
  ASSERT_EQ(l.images.size(), 1u);
  EXPECT_EQ(l.images[0].local_entries, 0);
  EXPECT_EQ(l.images[0].transparent, -1);
  rgba[3] = 0;
  write_pam(tmp.path("b.pam"), 4, 3, rgba);
  ASSERT_EQ(zoq_gif({"encode", tmp.path("b.pam"), tmp.path("b.gif")}).status,
            0);
  l = giflib_layout(tmp.path("b.gif"));
  EXPECT_EQ(l.extensions, 1);
  EXPECT_EQ(l.global_entries, 4);
  EXPECT_GE(l.images.at(0).transparent, 0);
  EXPECT_EQ(l.loop, -1);
}

}  // namespace
}  // namespace tooltest
