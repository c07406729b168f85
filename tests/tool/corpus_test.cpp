// `zoq-gif decode --all` against giflib, frame by frame: the real files of
// the corpus, and files that giflib writes for each compositing rule.
#include <gtest/gtest.h>

#include <random>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

// Decodes every frame of `gif` with the tool and compares each with
// giflib's composited frame. `status` is the exit status expected.
void expect_matches_giflib(const std::string& gif, int status = 0) {
  // giflib's composited frames are the reference, one RGBA buffer per image. A failing ASSERT
  // returns from this helper only, so a caller's loop still goes on to its next file.
  const GiflibFrames want = giflib_composite(gif);
  ASSERT_FALSE(want.rgba.empty()) << "giflib cannot read " << gif;
  TempDir tmp;
  const Outcome r = zoq_gif({"decode", gif, tmp.path("f-%03d.pam"), "--all"});
  ASSERT_EQ(r.status, status) << r.err;
  for (size_t i = 0; i < want.rgba.size(); ++i) {
    // The name must match the %03d pattern given to the tool, so frame 7 is looked up as
    // f-007.pam.
    char name[32];
    std::snprintf(name, sizeof name, "f-%03zu.pam", i);
    const Pnm got = read_pnm(tmp.path(name));
    // Both sizes have to agree before the bytes are compared, because the loop below indexes
    // giflib's buffer by the length of the tool's.
    ASSERT_EQ(got.width, want.width) << "frame " << i;
    ASSERT_EQ(got.height, want.height) << "frame " << i;
    const Bytes rgba = to_rgba(got);
    // Differences are counted so that a bad frame gives one failure, not one per byte, and the
    // later frames are still compared.
    size_t differ = 0;
    for (size_t p = 0; p < rgba.size(); ++p)
      differ += rgba[p] != want.rgba[i][p];
    EXPECT_EQ(differ, 0u) << "frame " << i << " of " << gif;
    // RGB output only when nothing is transparent.
    bool transparent = false;
    // Alpha is every fourth byte, starting at 3. A single value other than 255 makes four channels
    // the expected count.
    for (size_t p = 3; p < rgba.size(); p += 4) transparent |= rgba[p] != 255;
    EXPECT_EQ(got.channels, transparent ? 4 : 3) << "frame " << i;
  }
  // With N frames the last file is numbered N-1, so a file numbered N would mean that the tool
  // wrote more frames than giflib found.
  char past[32];
  std::snprintf(past, sizeof past, "f-%03zu.pam", want.rgba.size());
  EXPECT_THROW(read_bytes(tmp.path(past)), std::runtime_error);
}

TEST(Corpus, EveryFileDecodesToGiflibsFrames) {
  const std::vector<std::string> files = corpus_files();
  // The minimum count keeps the test from passing with an empty list, where the loop would check
  // nothing.
  ASSERT_GE(files.size(), 10u);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    expect_matches_giflib(f);
  }
}

TEST(Corpus, OneFrameOfAnAnimationAndEachOutputFormat) {
  const std::string gif = std::string(ZOQ_CORPUS_DIR) + "/colorbox-loading.gif";
  const GiflibFrames want = giflib_composite(gif);
  // This bound also protects the later reads of want.rgba[17].
  ASSERT_GT(want.rgba.size(), 20u);
  TempDir tmp;
  Outcome r = zoq_gif({"decode", gif, tmp.path("f.pam"), "--frame", "17"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("f.pam"))), want.rgba[17]);
  // PPM flattens onto the screen's background colour, and says so; PGM
  // holds the frame's raw indices, uncomposited.
  r = zoq_gif({"decode", gif, tmp.path("f.ppm"), "--frame", "17"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "f.ppm: PPM holds no alpha: transparent pixels are "
                  "flattened onto #"))
      << r.err;
  const GiflibFile g = giflib_slurp(gif);
  ASSERT_TRUE(g && g->SColorMap);
  // This is the screen's background entry in the global table, the colour that must show wherever
  // giflib's frame is transparent.
  const GifColorType under = g->SColorMap->Colors[g->SBackGroundColor];
  const Pnm ppm = read_pnm(tmp.path("f.ppm"));
  EXPECT_EQ(ppm.channels, 3);
  size_t flattened = 0;
  // The two buffers have different strides: pixel 5 starts at byte 15 in the PPM and at byte 20 in
  // giflib's RGBA.
  for (size_t p = 0; p < ppm.pixels.size() / 3; ++p) {
    const uint8_t* w = &want.rgba[17][p * 4];
    const bool shown = w[3] == 255;
    flattened += !shown;
    const uint8_t expect[3] = {shown ? w[0] : under.Red,
                               shown ? w[1] : under.Green,
                               shown ? w[2] : under.Blue};
    ASSERT_EQ(Bytes(&ppm.pixels[p * 3], &ppm.pixels[p * 3] + 3),
              Bytes(expect, expect + 3))
        << "pixel " << p;
  }
  // Without at least one transparent pixel the loop above would never have tested the background
  // colour.
  EXPECT_GT(flattened, 0u);
  r = zoq_gif({"decode", gif, tmp.path("f.pgm"), "--frame", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Pnm pgm = read_pnm(tmp.path("f.pgm"));
  EXPECT_EQ(pgm.width, 22);  // image 1 is a 22x24 sub-frame
  EXPECT_EQ(pgm.height, 24);
  // Frames are numbered from 0, so with 31 images the last is 30 and 31 is the first number
  // refused.
  r = zoq_gif({"decode", gif, tmp.path("f.png"), "--frame", "31"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("has 31 images"), std::string::npos) << r.err;
}

// A 4-colour table and frames of noise, so that every rule shows.
const std::vector<uint8_t> kTable = {0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0, 200};

// The standard fixes the output of mt19937 for a given seed, and a plain remainder keeps it so,
// whereas the standard distributions may differ between libraries. The values run from 0 to
// colours - 1, so colours must not be 0.
Bytes noise(int n, int colours, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng() % colours);
  return b;
}

// Callers pass -1 as transparent for no transparent index, and -1 as disposal too for a frame
// without graphic control. The noise uses indices 0 to 3, which all lie in the 4-entry kTable.
Frame frame(int left, int top, int w, int h, int disposal, int transparent,
            unsigned seed) {
  Frame f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  f.disposal = disposal;
  f.transparent = transparent;
  f.pixels = noise(w * h, 4, seed);
  return f;
}

TEST(HandBuilt, EachCompositingRuleMatchesGiflib) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
  };
  // Nineteen rows give interlace passes of unequal length: 3, 2, 5 and 9 rows.
  Frame interlaced = frame(0, 0, 20, 19, 1, -1, 7);
  interlaced.interlace = true;
  Frame local = frame(3, 2, 8, 8, 1, 1, 8);
  local.lct = {255, 255, 255, 1, 2, 3};  // 2 colours
  // The noise runs to 3 but the local table has two entries, so 2 becomes 0 and 3 becomes 1. Index
  // 1 is transparent, and index 0 is white here but black in kTable, which shows up a mix-up of
  // the tables.
  for (uint8_t& v : local.pixels) v &= 1;
  Frame no_control = frame(0, 0, 20, 19, -1, -1, 9);
  // A disposal shows only once the next frame is drawn, so the disposal cases end with a further
  // frame. In the clipping case the second frame spans columns 15 to 24 and rows 12 to 21, of
  // which 5 columns and 7 rows lie on the 20x19 screen.
  std::vector<Case> cases = {
      {"disposal unspecified",
       {frame(0, 0, 20, 19, 0, -1, 1), frame(5, 5, 6, 6, 0, -1, 2),
        frame(2, 2, 4, 4, 0, -1, 3)}},
      {"disposal keep",
       {frame(0, 0, 20, 19, 1, -1, 1), frame(5, 5, 6, 6, 1, 2, 2),
        frame(2, 2, 9, 4, 1, 0, 3)}},
      {"disposal restore to background",
       {frame(0, 0, 20, 19, 2, -1, 1), frame(5, 5, 6, 6, 2, 3, 2),
        frame(2, 2, 9, 4, 1, -1, 3)}},
      {"disposal restore to previous",
       {frame(0, 0, 20, 19, 1, -1, 1), frame(5, 5, 6, 6, 3, -1, 2),
        frame(4, 4, 9, 4, 3, 1, 3), frame(1, 1, 3, 3, 0, -1, 4)}},
      {"restore to previous first",
       {frame(2, 2, 10, 10, 3, -1, 1), frame(0, 0, 5, 5, 1, -1, 2)}},
      {"transparency over a keep frame",
       {frame(0, 0, 20, 19, 1, -1, 1), frame(0, 0, 20, 19, 1, 0, 2)}},
      {"interlaced sub-frame rows", {interlaced}},
      {"local colour table", {frame(0, 0, 20, 19, 1, -1, 1), local}},
      {"no graphic control", {no_control}},
      {"frame partly outside the screen",
       {frame(0, 0, 20, 19, 1, -1, 1), frame(15, 12, 10, 10, 2, -1, 2),
        frame(1, 1, 2, 2, 1, -1, 3)}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string gif = tmp.path("hand.gif");
    // Each case overwrites the same file, so it has to be decoded before the next one is written.
    write_gif(gif, 20, 19, kTable, c.frames);
    // A frame clipped to the screen is a warning about the container: the
    // frames are still exactly what the file means.
    expect_matches_giflib(gif, 0);
  }
}

}  // namespace
}  // namespace tooltest
