// Re-encoding: the frame optimizer's plans in process (which frames are
// encoded, with which tables and disposals), and zoq-gif encode end to end
// on GIFs whose colours only their own tables hold, with every file written
// read back by giflib and by Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "gif/gif_frames.hpp"
#include "gif/gif_reader.hpp"
#include "gif/optimize.hpp"
#include "picture/colours.hpp"
#include "tool_helpers.hpp"

namespace zoqgif {
namespace {

// Stands in for ENCODE_GIF: two bytes a run of equal indices, so that
// longer runs are smaller as with LZW; counts its calls.
struct RunEncoder {
  int calls = 0;
  ImageDataEncoder fn() {
    return [this](const std::vector<uint8_t>& indices, int, int,
                  std::vector<uint8_t>& data, std::string&) {
      ++calls;
      data.clear();
      for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        while (j < indices.size() && j - i < 255 && indices[j] == indices[i])
          ++j;
        data.push_back(indices[i]);
        data.push_back(static_cast<uint8_t>(j - i));
        i = j;
      }
      return true;
    };
  }
};

using Rgba = std::vector<uint8_t>;

void put(Rgba& f, int w, int x, int y, uint8_t r, uint8_t g, uint8_t b,
         uint8_t a = 255) {
  uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
  p[0] = a ? r : 0;
  p[1] = a ? g : 0;
  p[2] = a ? b : 0;
  p[3] = a;
}

// Width x height of one opaque colour.
Rgba flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Rgba f(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(f, w, x, y, r, g, b);
  return f;
}

Animation animation(int w, int h, std::vector<Rgba> frames) {
  Animation a;
  a.width = w;
  a.height = h;
  a.delays.assign(frames.size(), 10);
  a.frames = std::move(frames);
  a.loop = 0;
  return a;
}

// The colours of a palette's first `n` entries as colour keys.
std::set<uint32_t> keys_of(const Palette& p, size_t n) {
  std::set<uint32_t> s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t px[4] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 255};
    s.insert(colour_key(px));
  }
  return s;
}

TEST(Optimizer, EncodesBothWaysOnlyFramesWithPixelsAlreadyShown) {
  // Frame 1 changes two pixels far apart, so its rectangle holds pixels
  // already shown; frame 2 changes one pixel and frame 3 all of them, so
  // neither has any. Only frame 1 can choose between drawing its shown
  // pixels or leaving them transparent: five encodes in all, not one plan
  // with a transparent slot and one without.
  const int w = 16, h = 8;
  std::mt19937 rng(4);
  Rgba f0(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      put(f0, w, x, y, static_cast<uint8_t>(rng() % 4 * 60), 9, 9);
  Rgba f1 = f0;
  put(f1, w, 2, 1, 250, 0, 0);
  put(f1, w, 12, 6, 250, 0, 0);
  Rgba f2 = f1;
  put(f2, w, 5, 5, 0, 250, 0);
  const Animation a = animation(w, h, {f0, f1, f2, flat(w, h, 0, 0, 250)});
  RunEncoder enc;
  Plan plan;
  std::string error;
  ASSERT_EQ(plan_gif(a, PlanOptions(), enc.fn(), plan, error),
            PlanResult::planned)
      << error;
  EXPECT_EQ(enc.calls, 5);
  ASSERT_EQ(plan.frames.size(), 4u);
  EXPECT_FALSE(plan.global.empty());
  const PlannedFrame& p1 = plan.frames[1];
  EXPECT_EQ(p1.left, 2);
  EXPECT_EQ(p1.top, 1);
  EXPECT_EQ(p1.width, 11);
  EXPECT_EQ(p1.height, 6);
  // 4 noise colours and 3 more make 7, in an 8-entry table. Frame 1's
  // shown pixels are drawn transparent through an index it does not draw
  // otherwise, so no entry is added: everything but the two red pixels.
  EXPECT_EQ(plan.global.size(), 8u * 3);
  ASSERT_TRUE(p1.transparent);
  const int t = *p1.transparent;
  EXPECT_EQ(std::count(p1.indices.begin(), p1.indices.end(), t), 11 * 6 - 2);
  EXPECT_NE(p1.indices.front(), t);  // the red pixel at 2,1
  EXPECT_NE(p1.indices.back(), t);   // and at 12,6
  for (int k : {0, 2, 3}) EXPECT_FALSE(plan.frames[k].transparent) << k;
  for (const PlannedFrame& f : plan.frames) EXPECT_TRUE(f.local.empty());
  EXPECT_EQ(plan.frames[2].width * plan.frames[2].height, 1);

  // A table full with 256 colours has no room for a slot; a frame that
  // does not draw all of them still leaves its shown pixels transparent,
  // through one it does not draw.
  Rgba g0(16 * 16 * 4);
  for (int i = 0; i < 256; ++i)
    put(g0, 16, i % 16, i / 16, static_cast<uint8_t>(i), 1, 2);
  Rgba g1 = g0;
  put(g1, 16, 1, 1, 0, 1, 2);      // the colour of 0,0
  put(g1, 16, 14, 14, 255, 1, 2);  // the colour of 15,15
  RunEncoder full;
  ASSERT_EQ(plan_gif(animation(16, 16, {g0, g1}), PlanOptions(), full.fn(),
                     plan, error),
            PlanResult::planned)
      << error;
  EXPECT_EQ(full.calls, 3);
  EXPECT_EQ(plan.global.size(), 256u * 3);
  const PlannedFrame& q = plan.frames.at(1);
  EXPECT_EQ(q.width * q.height, 14 * 14);
  ASSERT_TRUE(q.transparent);
  EXPECT_EQ(std::count(q.indices.begin(), q.indices.end(), *q.transparent),
            14 * 14 - 2);
  EXPECT_EQ(q.indices.front(), 0);
  EXPECT_EQ(q.indices.back(), 255);
}

TEST(Optimizer, FramesOfTheirOwnColoursKeepThemInTablesOfTheirOwn) {
  // Three frames of 200 colours each, 600 in all, and a fourth with the
  // first one's colours in another order: no table holds them all. The
  // first and the fourth share the global table, which costs less than a
  // table each; the other two have their own, each with exactly the
  // colours it draws.
  const int w = 20, h = 10;
  std::vector<Rgba> frames;
  for (int k = 0; k < 4; ++k) {
    Rgba f(w * h * 4);
    for (int i = 0; i < w * h; ++i)
      put(f, w, i % w, i / w, static_cast<uint8_t>(k == 3 ? w * h - 1 - i : i),
          static_cast<uint8_t>(k % 3), 7);
    frames.push_back(f);
  }
  RunEncoder enc;
  Plan plan;
  std::string error;
  ASSERT_EQ(
      plan_gif(animation(w, h, frames), PlanOptions(), enc.fn(), plan, error),
      PlanResult::planned)
      << error;
  ASSERT_EQ(plan.frames.size(), 4u);
  std::set<uint32_t> first;
  for (int i = 0; i < w * h; ++i) first.insert(colour_key(&frames[0][i * 4]));
  EXPECT_EQ(plan.global.size(), 256u * 3);
  EXPECT_EQ(keys_of(plan.global, 200), first);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const PlannedFrame& f = plan.frames[k];
    EXPECT_EQ(f.width * f.height, w * h);
    EXPECT_FALSE(f.transparent);
    if (k == 0 || k == 3) {
      EXPECT_TRUE(f.local.empty());
      continue;
    }
    EXPECT_EQ(f.local.size(), 256u * 3);
    std::set<uint32_t> want;
    for (int i = 0; i < w * h; ++i) want.insert(colour_key(&frames[k][i * 4]));
    EXPECT_EQ(keys_of(f.local, 200), want);
  }
  EXPECT_EQ(enc.calls, 4);

  // A frame that draws 257 colours fits no table: nothing is encoded, and
  // the caller is told so that it can reduce them.
  Rgba many(17 * 16 * 4);
  for (int i = 0; i < 17 * 16; ++i)
    put(many, 17, i % 17, i / 17, static_cast<uint8_t>(i), i > 255 ? 1 : 0, 3);
  RunEncoder none;
  EXPECT_EQ(plan_gif(animation(17, 16, {flat(17, 16, 1, 1, 1), many}),
                     PlanOptions(), none.fn(), plan, error),
            PlanResult::too_many_colours);
  EXPECT_EQ(none.calls, 0);
  EXPECT_EQ(error, "frame 1 has more than 256 colours");
}

TEST(Optimizer, DisposalKeepsWhatLaterFramesShowAndClearsOnlyWhatMust) {
  // A 12x4 picture: frame 0 whole, frame 1 a patch on it (frame 0 stays
  // under it: disposal 1), frame 2 a patch that makes pixels of frame 1's
  // patch transparent (frame 1 restores to the background: disposal 2,
  // naming a transparent index though it draws none), frame 3 the whole
  // picture opaque (frame 2 leaves nothing it shows: no disposal), frame 4
  // the last.
  const int w = 12, h = 4;
  const Rgba f0 = flat(w, h, 10, 10, 10);
  Rgba f1 = f0;
  for (int x = 4; x < 8; ++x) put(f1, w, x, 1, 200, 0, 0);
  Rgba f2 = f1;
  put(f2, w, 5, 1, 0, 0, 0, 0);
  put(f2, w, 0, 3, 0, 200, 0);
  const Rgba f3 = flat(w, h, 0, 0, 200);
  Rgba f4 = f3;
  put(f4, w, 11, 3, 0, 200, 0);
  RunEncoder enc;
  Plan plan;
  std::string error;
  ASSERT_EQ(plan_gif(animation(w, h, {f0, f1, f2, f3, f4}), PlanOptions(),
                     enc.fn(), plan, error),
            PlanResult::planned)
      << error;
  ASSERT_EQ(plan.frames.size(), 5u);
  const int want[5] = {1, 2, 0, 1, 0};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(plan.frames[i].disposal, want[i]) << "frame " << i;
  EXPECT_TRUE(plan.frames[1].transparent);
  // Frame 2 redraws what frame 1's restoring cleared, except its new
  // transparent pixel.
  EXPECT_EQ(plan.frames[2].left, 0);
  EXPECT_EQ(plan.frames[2].width, 8);
}

TEST(Optimizer, AFrameThatPassesRestoresWhatWasShownBeforeIt) {
  // A 24x8 picture, then a mark at its left, then the picture with a mark
  // at its right instead: restored to the picture, frame 2 draws only its
  // own mark (keeping frame 1, it would span both). A mark that stays is
  // kept (frame 3 adds to frame 2).
  const int w = 24, h = 8;
  std::mt19937 rng(6);
  Rgba f0(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      put(f0, w, x, y, static_cast<uint8_t>(rng() % 3 * 70), 5, 5);
  Rgba f1 = f0, f2 = f0;
  for (int y = 2; y < 5; ++y)
    for (int x = 1; x < 4; ++x) put(f1, w, x, y, 250, 250, 0);
  for (int y = 3; y < 6; ++y)
    for (int x = 19; x < 22; ++x) put(f2, w, x, y, 0, 250, 250);
  Rgba f3 = f2;
  put(f3, w, 20, 7, 250, 0, 250);
  RunEncoder enc;
  Plan plan;
  std::string error;
  ASSERT_EQ(plan_gif(animation(w, h, {f0, f1, f2, f3}), PlanOptions(), enc.fn(),
                     plan, error),
            PlanResult::planned)
      << error;
  ASSERT_EQ(plan.frames.size(), 4u);
  EXPECT_EQ(plan.frames[1].disposal, 3);
  const PlannedFrame& p2 = plan.frames[2];
  EXPECT_EQ(p2.left, 19);
  EXPECT_EQ(p2.top, 3);
  EXPECT_EQ(p2.width, 3);
  EXPECT_EQ(p2.height, 3);
  EXPECT_EQ(plan.frames[2].disposal, 1);
  EXPECT_EQ(plan.frames[3].width * plan.frames[3].height, 1);
}

TEST(Optimizer, AFirstFrameThatLeavesPixelsUncoveredNamesATransparentIndex) {
  // Decoders that fill a first frame's surroundings with the background
  // colour show them transparent only if the frame names a transparent
  // index; so it does, with one table or with its own.
  for (int colours : {3, 256}) {
    SCOPED_TRACE(colours);
    const int w = 20, h = 20;
    Rgba f0(w * h * 4, 0), f1(w * h * 4, 0);
    for (int i = 0; i < colours; ++i)
      put(f0, w, i % 16, i / 16, static_cast<uint8_t>(i), 0, 50);
    for (int i = 0; i < colours; ++i)
      put(f1, w, 4 + i % 16, 4 + i / 16, static_cast<uint8_t>(i), 90, 0);
    RunEncoder enc;
    Plan plan;
    std::string error;
    ASSERT_EQ(plan_gif(animation(w, h, {f0, f1}), PlanOptions(), enc.fn(), plan,
                       error),
              PlanResult::planned)
        << error;
    const PlannedFrame& first = plan.frames.at(0);
    EXPECT_LT(first.width * first.height, w * h);
    if (colours == 256) {
      // 256 colours leave no room for the index in its own table: it
      // draws them as they are.
      EXPECT_FALSE(first.local.empty());
      EXPECT_FALSE(first.transparent);
    } else {
      EXPECT_TRUE(first.transparent);
    }
  }
}

}  // namespace
}  // namespace zoqgif

namespace tooltest {
namespace {

// The Python that has Pillow (Debian's python3-pil), or empty.
std::string pillow_python() {
  const std::string python = ZOQ_PYTHON3;
  if (python.empty()) return "";
  Child how;
  how.program = python;
  return run({"-c", "import PIL"}, how).status == 0 ? python : "";
}

// Empty when Pillow shows `gif` as zoq-gif decodes it, else why not.
std::string pillow_differs(const std::string& python, const TempDir& tmp,
                           const std::string& gif, const std::string& tag) {
  std::string why;
  const std::vector<std::string> frames =
      decode_frames(gif, tmp.path("frames-" + tag), why);
  if (!why.empty()) return why;
  if (frames.empty()) return "decode wrote no frame";
  return tooltest::pillow_differs(python, gif, frames);
}

// Four 16x16 tiles of a 32x32 screen, each with its own colours, 1023 in
// all and the transparent pixel around the first tiles. The first has 255:
// a first frame that leaves pixels uncovered needs room for a transparent
// index, or Pillow shows them in its colour 0, as it does for such an input.
void write_tiles(const std::string& path) {
  std::vector<Frame> tiles(4);
  for (int k = 0; k < 4; ++k) {
    Frame& f = tiles[k];
    f.left = k % 2 * 16;
    f.top = k / 2 * 16;
    f.width = f.height = 16;
    const int colours = k == 0 ? 255 : 256;
    for (int i = 0; i < 256; ++i) {
      f.lct.insert(f.lct.end(),
                   {static_cast<uint8_t>(i), static_cast<uint8_t>(k * 60),
                    static_cast<uint8_t>(255 - i)});
      f.pixels.push_back(static_cast<uint8_t>((i * 7 + k) % colours));
    }
  }
  write_gif(path, 32, 32, {}, tiles);
}

// A 32x32 frame of a 256-colour global table, then the left half again
// with a 256-colour table of its own.
void write_global_and_half(const std::string& path) {
  std::vector<uint8_t> gct;
  for (int i = 0; i < 256; ++i)
    gct.insert(gct.end(),
               {static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
  std::vector<Frame> frames(2);
  frames[0].width = frames[0].height = 32;
  frames[0].disposal = 1;
  for (int i = 0; i < 32 * 32; ++i)
    frames[0].pixels.push_back(static_cast<uint8_t>(i % 256));
  Frame& half = frames[1];
  half.width = 16;
  half.height = 32;
  half.disposal = 1;
  for (int i = 0; i < 256; ++i)
    half.lct.insert(half.lct.end(), {0, static_cast<uint8_t>(i), 3});
  for (int i = 0; i < 16 * 32; ++i)
    half.pixels.push_back(static_cast<uint8_t>(i * 13 % 256));
  write_gif(path, 32, 32, gct, frames);
}

// A frame restored to the background, then frames drawn over what stays
// with "unspecified" disposal, each with a transparent index: the viewer
// must keep what they do not cover.
void write_unspecified(const std::string& path) {
  const std::vector<uint8_t> gct = {0,  0,  0, 250, 0,   0,   0, 250,
                                    0,  0,  0, 250, 250, 250, 0, 90,
                                    90, 90, 0, 250, 250, 250, 0, 250};
  std::vector<Frame> frames(4);
  std::mt19937 rng(5);
  for (int k = 0; k < 4; ++k) {
    Frame& f = frames[k];
    f.left = k == 0 ? 0 : k * 2;
    f.top = k == 0 ? 0 : k;
    f.width = k == 0 ? 16 : 6;
    f.height = k == 0 ? 12 : 5;
    f.disposal = k == 1 ? 2 : 0;
    f.transparent = 7;
    for (int i = 0; i < f.width * f.height; ++i)
      f.pixels.push_back(static_cast<uint8_t>(rng() % (k == 0 ? 7 : 8)));
  }
  write_gif(path, 16, 12, gct, frames);
}

// A picture and marks that pass over it ("restore to previous"), then
// one that stays.
void write_passing(const std::string& path) {
  const std::vector<uint8_t> gct = {0,   0,   0, 90, 90,  90,
                                    250, 250, 0, 0,  250, 250};
  std::vector<Frame> frames(4);
  std::mt19937 rng(8);
  frames[0].width = 24;
  frames[0].height = 8;
  frames[0].disposal = 1;
  for (int i = 0; i < 24 * 8; ++i)
    frames[0].pixels.push_back(static_cast<uint8_t>(rng() % 2));
  for (int k = 1; k < 4; ++k) {
    Frame& f = frames[k];
    f.left = k == 1 ? 1 : 19;
    f.top = k;
    f.width = f.height = 3;
    f.disposal = k < 3 ? 3 : 1;
    f.pixels.assign(9, static_cast<uint8_t>(1 + k % 3));
  }
  write_gif(path, 24, 8, gct, frames);
}

TEST(Reencode, GifsKeepTheirColoursAndShowTheSameFramesInEveryDecoder) {
  // The corpus and crafted GIFs: tiles whose 1024 colours only their own
  // tables hold, a 256-colour global table with a 256-colour local one over
  // half the screen, frames left to "unspecified" disposal over what
  // stays, "restore to previous". Each is re-encoded with no colour
  // reduction, and shows the input's frames in giflib; Pillow shows each
  // output as zoq-gif decodes it.
  TempDir tmp;
  write_tiles(tmp.path("tiles.gif"));
  write_global_and_half(tmp.path("half.gif"));
  write_unspecified(tmp.path("unspecified.gif"));
  write_previous(tmp.path("previous.gif"));
  // Whole frames (--no-optimize) of the tiles and the half screen hold
  // more colours than a table: those are reduced, as they must be.
  std::vector<std::pair<std::string, std::vector<std::string>>> sources;
  const std::vector<std::string> all = {"-O", "--no-optimize", "--interlace"};
  for (const std::string& f : corpus_files()) sources.push_back({f, all});
  write_passing(tmp.path("passing.gif"));
  for (const char* name : {"unspecified.gif", "previous.gif", "passing.gif"})
    sources.push_back({tmp.path(name), all});
  for (const char* name : {"tiles.gif", "half.gif"})
    sources.push_back({tmp.path(name), {"-O", "--interlace"}});
  const std::string python = pillow_python();
  int n = 0;
  for (const auto& [src, ways] : sources)
    for (const std::string& how : ways) {
      SCOPED_TRACE(src + " " + how);
      const std::string out = tmp.path("re" + std::to_string(++n) + ".gif");
      const Outcome r = zoq_gif({"encode", src, out, how});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(nothing_but_kept(r.err)) << r.err;  // nothing reduced
      expect_same_frames(src, out);
      if (!python.empty()) {
        EXPECT_EQ(pillow_differs(python, tmp, out, std::to_string(n)), "");
      }
    }
  if (python.empty())
    GTEST_SKIP() << "Pillow (Debian package python3-pil) is not installed: "
                    "the outputs were checked with giflib only";
}

TEST(Reencode, TablesOfTheirOwnHoldWhatOneTableCannot) {
  // The tiles keep a 256-entry table each and no global table; so do the
  // two frames of the half screen (a global table would save nothing), the
  // second still only over its half.
  // --colors asks for reduction and gets it (the transparent pixel the
  // first tiles leave around them counted as a colour).
  TempDir tmp;
  write_tiles(tmp.path("tiles.gif"));
  write_global_and_half(tmp.path("half.gif"));
  ASSERT_EQ(
      zoq_gif({"encode", tmp.path("tiles.gif"), tmp.path("t.gif")}).status, 0);
  GiflibFile t = giflib_slurp(tmp.path("t.gif"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->SColorMap, nullptr);
  ASSERT_EQ(t->ImageCount, 4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(t->SavedImages[i].ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(t->SavedImages[i].ImageDesc.ColorMap->ColorCount, 256);
    EXPECT_EQ(t->SavedImages[i].ImageDesc.Width, 16);
  }

  ASSERT_EQ(zoq_gif({"encode", tmp.path("half.gif"), tmp.path("h.gif")}).status,
            0);
  GiflibFile h = giflib_slurp(tmp.path("h.gif"));
  ASSERT_TRUE(h);
  ASSERT_EQ(h->ImageCount, 2);
  EXPECT_EQ(h->SColorMap, nullptr);
  ASSERT_NE(h->SavedImages[0].ImageDesc.ColorMap, nullptr);
  ASSERT_NE(h->SavedImages[1].ImageDesc.ColorMap, nullptr);
  EXPECT_LE(h->SavedImages[1].ImageDesc.Width, 16);

  const Outcome r = zoq_gif(
      {"encode", tmp.path("tiles.gif"), tmp.path("t16.gif"), "--colors", "16"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "reduced 1024 colours to ")) << r.err;
  GiflibFile small = giflib_slurp(tmp.path("t16.gif"));
  ASSERT_TRUE(small);
  ASSERT_NE(small->SColorMap, nullptr);
  EXPECT_LE(small->SColorMap->ColorCount, 16);
}

// The images of a GIF as zoq-gif's container reader finds them.
zoqgif::GifFile parsed(const std::string& path) {
  return zoqgif::parse_gif(read_bytes(path));
}

// `gif` with `extension` (raw bytes, introducer to terminator) put before
// image k, ahead of its graphic control; k past the last: before the
// trailer.
Bytes with_extension(const Bytes& gif, size_t k, const Bytes& extension) {
  const zoqgif::GifFile f = zoqgif::parse_gif(gif);
  int64_t at = f.trailer_offset;
  if (k < f.images.size())
    at = f.images[k].control ? f.images[k].control->offset : f.images[k].offset;
  Bytes out = gif;
  out.insert(out.begin() + at, extension.begin(), extension.end());
  return out;
}

// An extension of `label` whose sub-blocks are `blocks`.
Bytes extension(uint8_t label, const std::vector<std::string>& blocks) {
  Bytes b = {0x21, label};
  for (const std::string& s : blocks) {
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  b.push_back(0);
  return b;
}

// A w x h frame at left, top of noise over the first `entries` of a
// table.
Frame noise_frame(int left, int top, int w, int h, int entries, unsigned seed) {
  Frame f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  std::mt19937 rng(seed);
  f.pixels.resize(static_cast<size_t>(w) * h);
  for (uint8_t& v : f.pixels) v = static_cast<uint8_t>(rng() % entries);
  return f;
}

Bytes grey_table(int entries) {
  Bytes t;
  for (int i = 0; i < entries; ++i)
    t.insert(t.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 2),
                       static_cast<uint8_t>(255 - i)});
  return t;
}

TEST(Reencode, SmallCodeSizesNeverGrow) {
  // giflib writes a table of 2^n entries at code size n (2 at least):
  // ENCODE_GIF's code size 8 would make each of these larger. Stills and
  // animations whose frames the input drew as the optimizer would keep
  // their own data; --recompress sends every frame through ENCODE_GIF.
  TempDir tmp;
  const std::string python = pillow_python();
  int n = 0;
  for (int bits = 2; bits <= 7; ++bits) {
    const int entries = 1 << bits;
    const Bytes table = grey_table(entries);
    const Frame still = noise_frame(0, 0, 40, 30, entries, bits);
    // Frame 1 redraws a 10x6 corner in new noise; frame 0 is whole.
    Frame second = noise_frame(5, 7, 10, 6, entries, bits + 50);
    second.disposal = 1;
    Frame first = still;
    first.disposal = 1;
    write_gif(tmp.path("still.gif"), 40, 30, table, {still});
    write_gif(tmp.path("anim.gif"), 40, 30, table, {first, second});
    for (const char* name : {"still.gif", "anim.gif"}) {
      const std::string in = tmp.path(name);
      SCOPED_TRACE(std::string(name) + " at code size " + std::to_string(bits));
      const zoqgif::GifFile before = parsed(in);
      ASSERT_EQ(before.images[0].min_code_size, bits);
      const std::string out = tmp.path("out" + std::to_string(++n) + ".gif");
      const Outcome r = zoq_gif({"encode", in, out});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_LE(read_bytes(out).size(), read_bytes(in).size());
      const zoqgif::GifFile after = parsed(out);
      ASSERT_EQ(after.images.size(), before.images.size());
      for (size_t i = 0; i < after.images.size(); ++i) {
        EXPECT_EQ(after.images[i].min_code_size, bits) << "image " << i;
        EXPECT_EQ(after.images[i].width, before.images[i].width);
      }
      expect_same_frames(in, out);
      if (!python.empty()) {
        EXPECT_EQ(pillow_differs(python, tmp, out, std::to_string(n)), "");
      }

      // With a loop block asked for, the input cannot be written as it is:
      // its frames keep their own data all the same.
      const std::string looped = tmp.path("loop" + std::to_string(n) + ".gif");
      const Outcome rl = zoq_gif({"encode", in, looped, "--loop", "0"});
      ASSERT_EQ(rl.status, 0) << rl.err;
      EXPECT_LE(read_bytes(looped).size(), read_bytes(in).size() + 19);
      for (const zoqgif::ImageInfo& im : parsed(looped).images)
        EXPECT_EQ(im.min_code_size, bits);
      expect_same_frames(in, looped);

      const std::string re = tmp.path("re" + std::to_string(n) + ".gif");
      const Outcome rr = zoq_gif({"encode", in, re, "--recompress"});
      ASSERT_EQ(rr.status, 0) << rr.err;
      EXPECT_EQ(rr.err, "");
      for (const zoqgif::ImageInfo& im : parsed(re).images)
        EXPECT_EQ(im.min_code_size, 8);
      EXPECT_GT(read_bytes(re).size(), read_bytes(out).size());
      expect_same_frames(in, re);
    }
  }
}

TEST(Reencode, AStillKeepsItsImagesRectangleOnALargerScreen) {
  // A still whose image covers part of its screen is written as that
  // image, not as a frame of the whole screen, with a transparent index
  // named for what it leaves uncovered: giflib then shows the input's
  // frame and Pillow shows it clear, as zoq-gif decodes it (Pillow shows
  // the input's in its colour 0). Its data is kept where it can be: the
  // index named is one it does not draw.
  TempDir tmp;
  const std::string python = pillow_python();
  const int sw = 24, sh = 20;
  Frame one;  // white of black and white
  one.left = 4;
  one.top = 3;
  one.width = 6;
  one.height = 5;
  one.pixels.assign(30, 1);
  Frame both = one;  // both colours: no index to spare
  both.pixels = noise_frame(0, 0, 6, 5, 2, 3).pixels;
  Frame clear = one;  // a transparent index of its own
  clear.disposal = 0;
  clear.transparent = 3;
  clear.pixels = noise_frame(0, 0, 6, 5, 4, 4).pixels;
  Frame own;  // interlaced, with a table of its own
  own.left = 10;
  own.top = 2;
  own.width = 7;
  own.height = 11;
  own.interlace = true;
  own.lct = grey_table(8);
  own.pixels = noise_frame(0, 0, 7, 11, 6, 5).pixels;
  Frame full;  // 256 colours: no room for a transparent index
  full.left = 2;
  full.top = 1;
  full.width = full.height = 16;
  full.lct = grey_table(256);
  for (int i = 0; i < 256; ++i) full.pixels.push_back(static_cast<uint8_t>(i));
  const Bytes bw = {0, 0, 0, 255, 255, 255};
  const struct Case {
    const char* name;
    Frame frame;
    Bytes gct;
    std::vector<std::string> options;
    int keeps_data;   // 1 its data, 0 ENCODE_GIF's, -1 either
    int transparent;  // -1: none named
  } cases[] = {
      {"one colour of two", one, bw, {}, 1, 0},
      {"one colour of two, --recompress", one, bw, {"--recompress"}, 0, 1},
      {"one colour of two, --interlace", one, bw, {"--interlace"}, 0, 1},
      {"both colours of two", both, bw, {}, 0, 2},
      {"a transparent index of its own", clear, grey_table(4), {}, 1, 3},
      {"interlaced, a table of its own", own, {}, {}, 1, 6},
      {"256 colours", full, {}, {}, -1, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = tmp.path("still" + std::to_string(++n) + ".gif");
    const std::string out = tmp.path("out" + std::to_string(n) + ".gif");
    write_gif(in, sw, sh, c.gct, {c.frame});
    std::vector<std::string> args = {"encode", in, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = zoq_gif(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(nothing_but_kept(r.err)) << r.err;  // nothing reduced
    expect_same_frames(in, out);
    const Bytes in_bytes = read_bytes(in), out_bytes = read_bytes(out);
    const zoqgif::GifFile before = zoqgif::parse_gif(in_bytes),
                          after = zoqgif::parse_gif(out_bytes);
    ASSERT_EQ(after.images.size(), 1u);
    const zoqgif::ImageInfo &a = after.images[0], &b = before.images[0];
    EXPECT_EQ(std::vector<int>({a.left, a.top, a.width, a.height}),
              std::vector<int>({b.left, b.top, b.width, b.height}));
    const bool asked = std::find(c.options.begin(), c.options.end(),
                                 "--interlace") != c.options.end();
    EXPECT_EQ(a.interlaced, b.interlaced || asked);
    const bool named = a.control && a.control->has_transparent;
    EXPECT_EQ(named ? a.control->transparent : -1, c.transparent);
    const Bytes data_in(in_bytes.begin() + b.data_offset,
                        in_bytes.begin() + b.data_end),
        data_out(out_bytes.begin() + a.data_offset,
                 out_bytes.begin() + a.data_end);
    if (c.keeps_data >= 0) {
      EXPECT_EQ(data_out == data_in, c.keeps_data == 1);
    }
    // Pillow shows a frame that names no transparent index over its
    // colour 0, as it shows the input.
    if (!python.empty() && c.transparent >= 0) {
      EXPECT_EQ(pillow_differs(python, tmp, out, std::to_string(n)), "");
    }
  }
  // --no-optimize asks for the frame whole: the screen's rectangle, the
  // rest drawn transparent.
  const std::string whole = tmp.path("whole.gif");
  const Outcome r =
      zoq_gif({"encode", tmp.path("still1.gif"), whole, "--no-optimize"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_frames(tmp.path("still1.gif"), whole);
  const zoqgif::GifFile w = parsed(whole);
  ASSERT_EQ(w.images.size(), 1u);
  EXPECT_EQ(std::vector<int>({w.images[0].width, w.images[0].height}),
            std::vector<int>({sw, sh}));
  if (python.empty())
    GTEST_SKIP() << "Pillow (Debian package python3-pil) is not installed: "
                    "the outputs were checked with giflib only";
}

TEST(Reencode, ALargerResultLeavesTheInputAsItIs) {
  // Frame 0 has no graphic control; the plan would add one (disposal 1,
  // which Pillow needs only once a frame has restored) and so be 8 bytes
  // larger: the input is written byte for byte, with a note. An option
  // that changes the file is obeyed instead.
  TempDir tmp;
  const Bytes table = grey_table(8);
  const Frame first = noise_frame(0, 0, 20, 10, 8, 1),
              second = noise_frame(2, 3, 5, 4, 8, 2);
  write_gif(tmp.path("in.gif"), 20, 10, table, {first, second});
  const Bytes in = read_bytes(tmp.path("in.gif"));
  const Outcome r =
      zoq_gif({"encode", tmp.path("in.gif"), tmp.path("out.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(tmp.path("out.gif")), in);
  EXPECT_TRUE(has(r.err, "the input is written as it is")) << r.err;
  EXPECT_TRUE(nothing_but_kept(r.err)) << r.err;
  const Outcome q =
      zoq_gif({"encode", tmp.path("in.gif"), tmp.path("q.gif"), "-q"});
  EXPECT_EQ(q.err, "");
  EXPECT_EQ(read_bytes(tmp.path("q.gif")), in);
  const Outcome d = zoq_gif(
      {"encode", tmp.path("in.gif"), tmp.path("d.gif"), "--delay", "7"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  const zoqgif::GifFile delayed = parsed(tmp.path("d.gif"));
  ASSERT_EQ(delayed.images.size(), 2u);
  for (const zoqgif::ImageInfo& im : delayed.images) {
    ASSERT_TRUE(im.control);
    EXPECT_EQ(im.control->delay, 7);
  }
  expect_same_frames(tmp.path("in.gif"), tmp.path("d.gif"));
}

// An extension as giflib reads it: its label and its sub-blocks.
struct SeenExtension {
  int label = 0;
  std::vector<Bytes> blocks;
  bool operator==(const SeenExtension& o) const {
    return label == o.label && blocks == o.blocks;
  }
};

// giflib's extensions before each image (the last entry: after the last
// image), without graphic controls and the loop block.
std::vector<std::vector<SeenExtension>> giflib_extensions(
    const std::string& path) {
  std::vector<std::vector<SeenExtension>> out;
  const GiflibFile g = giflib_slurp(path);
  if (!g) return out;
  auto group = [](int count, const ExtensionBlock* blocks) {
    std::vector<SeenExtension> list;
    for (int k = 0; k < count; ++k) {
      const ExtensionBlock& b = blocks[k];
      const Bytes data(b.Bytes, b.Bytes + b.ByteCount);
      if (b.Function == CONTINUE_EXT_FUNC_CODE && !list.empty()) {
        list.back().blocks.push_back(data);
        continue;
      }
      list.push_back({b.Function, {data}});
    }
    std::vector<SeenExtension> kept;
    for (const SeenExtension& e : list) {
      const std::string first(e.blocks[0].begin(), e.blocks[0].end());
      if (e.label == GRAPHICS_EXT_FUNC_CODE ||
          (e.label == APPLICATION_EXT_FUNC_CODE && first == "NETSCAPE2.0"))
        continue;
      kept.push_back(e);
    }
    return kept;
  };
  for (int i = 0; i < g->ImageCount; ++i)
    out.push_back(group(g->SavedImages[i].ExtensionBlockCount,
                        g->SavedImages[i].ExtensionBlocks));
  out.push_back(group(g->ExtensionBlockCount, g->ExtensionBlocks));
  return out;
}

TEST(Reencode, ExtensionsStayBesideTheirFrames) {
  // A comment, an application extension of two blocks and the loop block
  // before frame 0; a plain-text extension and one of a label no one
  // knows before frame 1; a comment after the last frame. Each is kept
  // where it was, byte for byte, re-encoded or not; --no-comments and
  // --no-extensions drop theirs; the loop count stays in every case.
  TempDir tmp;
  const Bytes table = grey_table(4);
  Frame first = noise_frame(0, 0, 24, 12, 4, 3),
        second = noise_frame(1, 2, 9, 5, 4, 4);
  first.disposal = second.disposal = 1;
  write_gif(tmp.path("plain.gif"), 24, 12, table, {first, second});
  const std::string text_header(
      "\x00\x00\x00\x00\x18\x00\x0c\x00\x08\x08\x01\x00", 12);
  Bytes gif = read_bytes(tmp.path("plain.gif"));
  gif = with_extension(gif, 2, extension(0xFE, {"the end"}));
  gif = with_extension(gif, 1, extension(0x01, {text_header, "hi there"}));
  gif = with_extension(gif, 1,
                       extension(0x99, {"unknown", std::string(200, 'u')}));
  gif = with_extension(gif, 0, extension(0xFE, {"made by hand", "twice"}));
  gif = with_extension(gif, 0, extension(0xFF, {"XMP DataXMP", "<x/>"}));
  gif = with_extension(
      gif, 0, extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x03\x00", 3)}));
  write_bytes(tmp.path("in.gif"), gif);
  const auto want = giflib_extensions(tmp.path("in.gif"));
  ASSERT_EQ(want.size(), 3u);
  ASSERT_EQ(want[0].size(), 2u);  // comment, XMP
  ASSERT_EQ(want[1].size(), 2u);  // unknown, plain text
  ASSERT_EQ(want[2].size(), 1u);  // closing comment

  const std::string python = pillow_python();
  const std::vector<std::vector<std::string>> ways = {
      {},
      {"--recompress"},
      {"--no-optimize"},
      {"--interlace"},
      {"--no-comments"},
      {"--no-extensions"},
      {"--no-comments", "--no-extensions", "--recompress"}};
  int n = 0;
  for (const std::vector<std::string>& how : ways) {
    std::string label;
    for (const std::string& h : how) label += h + " ";
    SCOPED_TRACE(label);
    const std::string out = tmp.path("out" + std::to_string(++n) + ".gif");
    std::vector<std::string> args = {"encode", tmp.path("in.gif"), out};
    args.insert(args.end(), how.begin(), how.end());
    const Outcome r = zoq_gif(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool comments =
        std::find(how.begin(), how.end(), "--no-comments") == how.end();
    const bool others =
        std::find(how.begin(), how.end(), "--no-extensions") == how.end();
    std::vector<std::vector<SeenExtension>> expected = want;
    for (auto& list : expected)
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const SeenExtension& e) {
                                  return e.label == COMMENT_EXT_FUNC_CODE
                                             ? !comments
                                             : !others;
                                }),
                 list.end());
    EXPECT_EQ(giflib_extensions(out), expected);
    const zoqgif::GifFile f = parsed(out);
    EXPECT_EQ(zoqgif::loop_count(f), 3);
    expect_same_frames(tmp.path("in.gif"), out);
    if (!python.empty()) {
      EXPECT_EQ(pillow_differs(python, tmp, out, std::to_string(n)), "");
    }
  }
}

TEST(Reencode, ExtensionsWithoutDataAreDroppedSoGiflibReadsTheOutput) {
  // giflib refuses a file with an extension of no sub-blocks; they carry
  // nothing, so the output leaves them out, and the input, which giflib
  // cannot read, is never written as it was even where it is smaller.
  TempDir tmp;
  write_gif(tmp.path("plain.gif"), 4, 2, grey_table(2),
            {noise_frame(0, 0, 4, 2, 2, 5)});
  Bytes gif = read_bytes(tmp.path("plain.gif"));
  gif = with_extension(gif, 0, extension(0xFE, {}));
  gif = with_extension(gif, 1, extension(0xFF, {}));
  write_bytes(tmp.path("in.gif"), gif);
  const std::string out = tmp.path("out.gif");
  const Outcome r = zoq_gif({"encode", tmp.path("in.gif"), out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_bytes(out), gif);
  const auto seen = giflib_extensions(out);
  for (const auto& list : seen) EXPECT_TRUE(list.empty());
  expect_same_frames(tmp.path("plain.gif"), out);
}

TEST(Reencode, InterlacedFramesStayInterlaced) {
  // Odd heights, so that every pass is uneven; one frame with a table of
  // its own. Kept as they were, re-encoded, or asked for (--interlace on
  // an input that was not), each frame's flag and pixels are right.
  TempDir tmp;
  const Bytes table = grey_table(16);
  Frame first = noise_frame(0, 0, 21, 13, 16, 5),
        second = noise_frame(3, 2, 11, 7, 8, 6);
  first.disposal = second.disposal = 1;
  first.interlace = second.interlace = true;
  second.lct = grey_table(8);
  write_gif(tmp.path("interlaced.gif"), 21, 13, table, {first, second});
  Frame flat_first = first, flat_second = second;
  flat_first.interlace = flat_second.interlace = false;
  write_gif(tmp.path("flat.gif"), 21, 13, table, {flat_first, flat_second});
  const std::string python = pillow_python();
  struct Case {
    const char* input;
    std::vector<std::string> how;
    bool interlaced;
  };
  const Case cases[] = {
      {"interlaced.gif", {}, true},
      {"interlaced.gif", {"--recompress"}, true},
      {"interlaced.gif", {"--no-optimize"}, true},
      {"flat.gif", {}, false},
      {"flat.gif", {"--interlace"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.how.empty() ? "" : " " + c.how[0]));
    const std::string in = tmp.path(c.input);
    const std::string out = tmp.path("out" + std::to_string(++n) + ".gif");
    std::vector<std::string> args = {"encode", in, out};
    args.insert(args.end(), c.how.begin(), c.how.end());
    const Outcome r = zoq_gif(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const GiflibFile g = giflib_slurp(out);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->ImageCount, 2);
    for (int i = 0; i < g->ImageCount; ++i)
      EXPECT_EQ(static_cast<bool>(g->SavedImages[i].ImageDesc.Interlace),
                c.interlaced)
          << "image " << i;
    expect_same_frames(in, out);
    if (!python.empty()) {
      EXPECT_EQ(pillow_differs(python, tmp, out, std::to_string(n)), "");
    }
  }
}

TEST(Reencode, EditsKeepTheExtensionsAndInterlaceOfTheFramesTheyKeep) {
  // Picked, flipped or made lossy, a GIF's frames are drawn anew: each
  // keeps the extensions that stood before it and its interlace flag,
  // those of a frame left out go with it, and giflib reads the result.
  TempDir tmp;
  const Bytes table = grey_table(16);
  Frame first = noise_frame(0, 0, 21, 13, 16, 7),
        second = noise_frame(0, 0, 21, 13, 16, 8);
  first.disposal = second.disposal = 1;
  first.interlace = true;
  write_gif(tmp.path("plain.gif"), 21, 13, table, {first, second});
  Bytes gif = read_bytes(tmp.path("plain.gif"));
  gif = with_extension(gif, 1, extension(0xFE, {"second"}));
  gif = with_extension(gif, 0, extension(0xFE, {"first"}));
  write_bytes(tmp.path("in.gif"), gif);
  struct Case {
    std::vector<std::string> how;
    std::vector<std::string> comments;  // per image kept
    std::vector<bool> interlaced;
  };
  const Case cases[] = {
      {{"--frames", "1"}, {"second"}, {false}},
      {{"--drop", "1"}, {"first"}, {true}},
      {{"--flip", "h"}, {"first", "second"}, {true, false}},
      {{"--lossy", "40"}, {"first", "second"}, {true, false}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how[0]);
    const std::string out = tmp.path("out" + std::to_string(++n) + ".gif");
    std::vector<std::string> args = {"encode", tmp.path("in.gif"), out};
    args.insert(args.end(), c.how.begin(), c.how.end());
    const Outcome r = zoq_gif(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto seen = giflib_extensions(out);
    const GiflibFile g = giflib_slurp(out);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->ImageCount, static_cast<int>(c.comments.size()));
    for (size_t i = 0; i < c.comments.size(); ++i) {
      ASSERT_LT(i, seen.size());
      ASSERT_EQ(seen[i].size(), 1u) << "image " << i;
      EXPECT_EQ(seen[i][0].label, COMMENT_EXT_FUNC_CODE);
      EXPECT_EQ(seen[i][0].blocks,
                std::vector<Bytes>{
                    Bytes(c.comments[i].begin(), c.comments[i].end())});
      EXPECT_EQ(static_cast<bool>(g->SavedImages[i].ImageDesc.Interlace),
                c.interlaced[i])
          << "image " << i;
    }
  }
}

}  // namespace
}  // namespace tooltest
