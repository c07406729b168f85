// zoq-gif info, decode, encode and demo end to end: exit statuses,
// messages with byte offsets, and encode -> decode round trips that giflib
// confirms.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "picture/image_io.hpp"
#include "tool_helpers.hpp"

namespace tooltest {
namespace {

// ZOQ_CORPUS_DIR is a string macro that the build must define; the tests do not look for the
// folder themselves.
std::string corpus(const std::string& name) {
  return std::string(ZOQ_CORPUS_DIR) + "/" + name;
}

// giflib's view of a one-image file: indices in picture order, the global
// table, the transparent index and the interlace flag.
struct GiflibImage {
  int width = 0, height = 0;
  Bytes indices;
  std::vector<uint8_t> table;
  // -1 means no transparent index, since 0 is a valid one.
  int transparent = -1;
  bool interlaced = false;
};

// Fills the struct only when giflib can read the file and finds exactly one image in it. Otherwise
// the defaults come back, with no indices and an empty table, so tests that assert a size before
// indexing stop there.
GiflibImage giflib_read(const std::string& path) {
  GiflibImage r;
  const tooltest::GiflibFile file = tooltest::giflib_slurp(path);
  // g is borrowed from file, which must stay alive while g is read. All that is returned is copied
  // out first.
  GifFileType* g = file.get();
  if (g && g->ImageCount == 1) {
    const SavedImage& im = g->SavedImages[0];
    r.width = im.ImageDesc.Width;
    r.height = im.ImageDesc.Height;
    // RasterBits holds one byte per pixel without row padding, so width * height bytes are the
    // whole picture.
    r.indices.assign(im.RasterBits, im.RasterBits + r.width * r.height);
    r.interlaced = im.ImageDesc.Interlace;
    // The null test comes first in the condition, so a file without a global table leaves table
    // empty. Entry k ends up at bytes 3k to 3k + 2, the layout the tests index by.
    for (int i = 0; g->SColorMap && i < g->SColorMap->ColorCount; ++i)
      r.table.insert(r.table.end(), {g->SColorMap->Colors[i].Red,
                                     g->SColorMap->Colors[i].Green,
                                     g->SColorMap->Colors[i].Blue});
    // The result of the call below is not checked: an image without a graphic control block is
    // normal, and the index then stays -1.
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = -1;
    DGifSavedExtensionToGCB(g, 0, &gcb);
    r.transparent = gcb.TransparentColor;
  }
  return r;
}

// Joins header and pixels as they are, for PGM, PPM and PAM alike. The caller must see that the
// sizes in the header fit the number of bytes.
void write_pnm(const std::string& path, const std::string& header,
               const Bytes& pixels) {
  Bytes b(header.begin(), header.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  write_bytes(path, b);
}

// --- encode then decode -------------------------------------------------

TEST(EncodeDecode, GreyPictureComesBackAndGiflibAgrees) {
  TempDir tmp;
  for (bool interlace : {false, true}) {
    // The sizes cover edges: a single pixel, a height of 3 that leaves one of the four interlace
    // passes without rows, a width of 300 that needs both bytes of its field, and a picture taller
    // than it is wide.
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {300, 2}, {33, 41}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) +
                   (interlace ? " interlaced" : ""));
      Bytes grey(w * h);
      // The seed depends on the size alone, so a failing size fails the same way on each run, and
      // the interlaced round gets the same picture as the plain one.
      std::mt19937 rng(w * 31 + h);
      // Every fifth pixel is noise and the others rise by 9 a row, which mixes runs with breaks.
      // The cast wraps: row 40 of the 33x41 picture gives 360, stored as 104.
      for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(i % 5 == 0 ? rng() : i / w * 9);
      write_pnm(
          tmp.path("in.pgm"),
          "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n",
          grey);
      std::vector<std::string> args = {"encode", tmp.path("in.pgm"),
                                       tmp.path("out.gif")};
      if (interlace) args.push_back("--interlace");
      Outcome r = zoq_gif(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const GiflibImage g = giflib_read(tmp.path("out.gif"));
      EXPECT_EQ(g.interlaced, interlace);
      // Only the grey levels used, each once, in the smallest table.
      const size_t levels = std::set<uint8_t>(grey.begin(), grey.end()).size();
      // GIF tables have a power of two entries and at least 2. A picture with 1 level thus gets 2
      // entries, one with 3 gets 4, and one with 9 gets 16.
      size_t entries = 2;
      while (entries < levels) entries *= 2;
      EXPECT_EQ(g.table.size(), entries * 3);
      ASSERT_EQ(g.indices.size(), grey.size());
      Bytes shown;
      // Indices may be numbered in any order, so the picture is rebuilt through the table and
      // compared by grey level. Red stands for all three channels, and at() throws if an index
      // lies past the table.
      for (uint8_t i : g.indices) shown.push_back(g.table.at(i * 3u));
      EXPECT_EQ(shown, grey);
      // PGM output is the raw indices: the tool reads what giflib reads.
      r = zoq_gif({"decode", tmp.path("out.gif"), tmp.path("back.pgm")});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_pnm(tmp.path("back.pgm")).pixels, g.indices);
    }
  }
}

TEST(EncodeDecode, PalettedPngKeepsItsColoursAndTransparency) {
  TempDir tmp;
  // 5 palette entries (an 8-entry table), entry 2 transparent by tRNS.
  const std::vector<uint8_t> plte = {10, 20, 30, 40, 50, 60, 70, 80,
                                     90, 1,  2,  3,  4,  5,  6};
  // The steps of 3 modulo 5 visit all five entries: the first row starts 0, 3, 1, 4, 2. The term i
  // / 11 shifts each row by one, so rows are not copies of each other.
  Bytes indices(11 * 6);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = (i * 3 + i / 11) % 5;
  // The last argument is the tRNS chunk, one alpha per entry from the start. It covers entries 0
  // to 2; by the PNG rules entries 3 and 4, which it leaves out, are opaque.
  write_png_raw(tmp.path("p.png"), 11, 6, 3 /* palette */, 8, indices, plte,
                {255, 255, 0});
  Outcome r = zoq_gif({"encode", tmp.path("p.png"), tmp.path("p.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Four opaque colours and the transparent one: an 8-entry table.
  const GiflibImage g = giflib_read(tmp.path("p.gif"));
  ASSERT_EQ(g.table.size(), 8u * 3);
  // The index must be known to exist before the loop uses it: with -1 the comparisons for opaque
  // pixels would pass without showing anything.
  ASSERT_GE(g.transparent, 0);
  ASSERT_EQ(g.indices.size(), indices.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] == 2) {
      EXPECT_EQ(g.indices[i], g.transparent);
    } else {
      EXPECT_NE(g.indices[i], g.transparent);
      // The encoder is free to renumber the palette, so the three colour bytes are compared and
      // not the index itself.
      EXPECT_TRUE(std::equal(&plte[indices[i] * 3], &plte[indices[i] * 3] + 3,
                             &g.table[g.indices[i] * 3]));
    }
  }
  r = zoq_gif({"decode", tmp.path("p.gif"), tmp.path("p.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  // PAM output carries alpha as a fourth channel, so pixel i starts at byte i * 4 and its alpha is
  // at i * 4 + 3.
  const Pnm back = read_pnm(tmp.path("p.pam"));
  ASSERT_EQ(back.channels, 4);
  for (size_t i = 0; i < indices.size(); ++i) {
    EXPECT_EQ(back.pixels[i * 4 + 3], indices[i] == 2 ? 0 : 255);
    // A transparent pixel is judged by its alpha alone; its colour bytes are left open.
    if (indices[i] != 2) {
      EXPECT_EQ(back.pixels[i * 4], plte[indices[i] * 3]);
    }
  }
}

TEST(EncodeDecode, RgbaWithAlphaZeroGetsTheTransparentIndex) {
  TempDir tmp;
  const int w = 9, h = 4;
  Bytes rgba;
  const uint8_t colours[3][4] = {
      {250, 0, 0, 255}, {0, 0, 250, 255}, {9, 9, 9, 0}};
  for (int i = 0; i < w * h; ++i) {
    // The integer division makes an uneven pattern: pixels 0 to 4 take colours 0, 2, 1, 1, 0. All
    // three colours occur, with the transparent one first at pixel 1.
    const uint8_t* c = colours[(i * 7 / 3) % 3];
    rgba.insert(rgba.end(), c, c + 4);
  }
  // The header's 9 by 4 repeats w and h by hand, so they have to be changed together.
  write_pnm(tmp.path("in.pam"),
            "P7\nWIDTH 9\nHEIGHT 4\nDEPTH 4\nMAXVAL 255\nTUPLTYPE "
            "RGB_ALPHA\nENDHDR\n",
            rgba);
  Outcome r = zoq_gif({"encode", tmp.path("in.pam"), tmp.path("out.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  const GiflibImage g = giflib_read(tmp.path("out.gif"));
  ASSERT_EQ(g.table.size(), 4u * 3);  // 3 colours: a 4-entry table
  ASSERT_GE(g.transparent, 0);
  for (int i = 0; i < w * h; ++i) {
    const uint8_t* want = &rgba[i * 4];
    const int index = g.indices[i];
    if (want[3] == 0) {
      EXPECT_EQ(index, g.transparent);
    } else {
      // Red and blue are enough to tell the two opaque colours apart, as green is 0 in both.
      EXPECT_EQ(g.table[index * 3], want[0]);
      EXPECT_EQ(g.table[index * 3 + 2], want[2]);
    }
  }
  r = zoq_gif({"decode", tmp.path("out.gif"), tmp.path("back.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Pnm back = read_pnm(tmp.path("back.pam"));
  ASSERT_EQ(back.channels, 4);
  for (int i = 0; i < w * h; ++i) {
    // The alphas used are only 0 and 255, which a GIF can hold, so they must come back exactly.
    EXPECT_EQ(back.pixels[i * 4 + 3], rgba[i * 4 + 3]);
    if (rgba[i * 4 + 3]) {
      EXPECT_EQ(back.pixels[i * 4], rgba[i * 4]);
    }
  }

  // Re-encoding the decoded PNG of a corpus file with a palette: every
  // pixel comes back the same.
  r = zoq_gif({"decode", corpus("tk-pwrdLogo100.gif"), tmp.path("logo.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zoq_gif({"encode", tmp.path("logo.png"), tmp.path("logo.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zoq_gif({"decode", tmp.path("logo.gif"), tmp.path("logo2.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zoq_gif({"decode", corpus("tk-pwrdLogo100.gif"), tmp.path("logo1.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sides are decoded to PAM first. This compares what is shown, so a palette in a different
  // order after encoding is no failure.
  EXPECT_EQ(read_pnm(tmp.path("logo1.pam")).pixels,
            read_pnm(tmp.path("logo2.pam")).pixels);
}

TEST(EncodeDecode, RgbWithFewColoursAndTheTransparentOption) {
  TempDir tmp;
  const int w = 40, h = 30;
  // Red takes 10 values (0 to 225) and green 3 (0, 100, 200), so there are 30 colours. That fits a
  // table without reduction, which is why the round trip at the end may demand equal bytes.
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x / 4 * 25),
                             static_cast<uint8_t>(y / 10 * 100), 17});
  write_pnm(tmp.path("in.ppm"), "P6\n40 30\n255\n", rgb);
  // --transparent names an entry of the input's own palette or a grey
  // level; an RGB picture has neither.
  Outcome r = zoq_gif({"encode", tmp.path("in.ppm"), tmp.path("out.gif"),
                       "--transparent", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "--transparent takes a paletted or grey")) << r.err;
  // Level 5 stands at both ends and 6 between them, so the test can see that all pixels of the
  // named level become transparent and the other level does not.
  write_pnm(tmp.path("g.pgm"), "P5\n3 1\n255\n", {5, 6, 5});
  r = zoq_gif(
      {"encode", tmp.path("g.pgm"), tmp.path("g.gif"), "--transparent", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const GiflibImage g = giflib_read(tmp.path("g.gif"));
  ASSERT_EQ(g.indices.size(), 3u);
  EXPECT_EQ(g.indices[0], g.transparent);
  EXPECT_EQ(g.indices[2], g.transparent);
  EXPECT_NE(g.indices[1], g.transparent);
  EXPECT_EQ(g.table.at(g.indices[1] * 3u), 6);

  // The same picture that was refused above is accepted once the option is gone.
  r = zoq_gif({"encode", tmp.path("in.ppm"), tmp.path("out.gif")});
  ASSERT_EQ(r.status, 0) << r.err;
  // RGB input has no alpha and no level was named, so no transparent index may be spent.
  EXPECT_EQ(giflib_read(tmp.path("out.gif")).transparent, -1);
  r = zoq_gif({"decode", tmp.path("out.gif"), tmp.path("back.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_pnm(tmp.path("back.ppm")).pixels, rgb);
}

TEST(EncodeDecode, RefusesWhatAGifCannotHold) {
  TempDir tmp;
  Bytes rgb;
  // Red wraps after 255 and green then turns 1, which keeps all 300 colours apart: pixel 43 is
  // (43, 0, 0) and pixel 299 is (43, 1, 0).
  for (int i = 0; i < 300; ++i)
    rgb.insert(rgb.end(),
               {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 256), 0});
  write_pnm(tmp.path("many.ppm"), "P6\n300 1\n255\n", rgb);
  Outcome r = zoq_gif(
      {"encode", tmp.path("many.ppm"), tmp.path("out.gif"), "--colors", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "--colors must be a whole number from 2 to 256"))
      << r.err;
  // A refused value must not leave even an empty output file behind.
  EXPECT_FALSE(std::ifstream(tmp.path("out.gif")).good());

  // 255 opaque colours and the transparent one fill a table exactly; one
  // opaque colour more must be reduced.
  for (int opaque : {255, 256}) {
    SCOPED_TRACE(std::to_string(opaque) + " opaque colours");
    Bytes rgba;
    // The bound is inclusive on purpose: pixels 0 to opaque - 1 are opaque and the one at opaque
    // has alpha 0. This gives opaque + 1 colours, 256 in the first round and 257 in the second.
    for (int i = 0; i <= opaque; ++i)
      rgba.insert(rgba.end(),
                  {static_cast<uint8_t>(i), 7, static_cast<uint8_t>(i / 256),
                   static_cast<uint8_t>(i < opaque ? 255 : 0)});
    write_pnm(tmp.path("edge.pam"),
              "P7\nWIDTH " + std::to_string(opaque + 1) +
                  "\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE "
                  "RGB_ALPHA\nENDHDR\n",
              rgba);
    r = zoq_gif({"encode", tmp.path("edge.pam"), tmp.path("edge.gif")});
    if (opaque == 255) {
      EXPECT_EQ(r.status, 0) << r.err;
      const GiflibImage g = giflib_read(tmp.path("edge.gif"));
      EXPECT_EQ(g.table.size(), 256u * 3);
      EXPECT_EQ(g.transparent, 255);  // the transparent slot comes last
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // The count includes the transparent colour, 256 + 1. The number it was reduced to is left
      // open, and only the table's upper bound is checked below.
      EXPECT_TRUE(has(r.err, "reduced 257 colours to ")) << r.err;
      EXPECT_LE(giflib_read(tmp.path("edge.gif")).table.size(), 256u * 3);
    }
  }

  // One column of two rows is 2 pixels, the smallest picture that passes a limit of 1.
  write_pnm(tmp.path("two.pgm"), "P5\n1 2\n255\n", {1, 2});
  r = zoq_gif({"encode", tmp.path("two.pgm"), tmp.path("out.gif"),
               "--max-pixels", "1"});
  EXPECT_EQ(r.status, 1);  // a limit passed, as for decode
  EXPECT_TRUE(has(r.err, "exceeds the limit of 1 pixels")) << r.err;
  // Grey levels here are one byte, so 256 is the first value that can name none. It is a usage
  // error, unlike the limit above.
  r = zoq_gif({"encode", tmp.path("two.pgm"), tmp.path("out.gif"),
               "--transparent", "256"});
  EXPECT_EQ(r.status, 2);
  r = zoq_gif({"encode", tmp.path("missing.pgm"), tmp.path("out.gif")});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "missing.pgm: cannot open")) << r.err;
}

// --- damaged files --------------------------------------------------------

// A giflib-written 64x64 image of noise in a 4-entry table, and where its
// data starts (after header, screen, table and descriptor).
Bytes noise_gif(TempDir& tmp) {
  Frame f;
  f.width = f.height = 64;
  // A fixed seed makes each call return the same bytes, so separate tests see the same file. The
  // 4096 random 2-bit values hold about 1024 bytes of information, so the data spans several
  // sub-blocks and can be cut well inside.
  std::mt19937 rng(3);
  for (int i = 0; i < 64 * 64; ++i) f.pixels.push_back(rng() % 4);
  write_gif(tmp.path("n.gif"), 64, 64,
            {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, {f});
  return read_bytes(tmp.path("n.gif"));
}
// 6 + 7 bytes of header and screen, 4 entries of 3 bytes, and a 10-byte descriptor make 35, the
// offset of the LZW minimum code size. This holds only while no extension stands before the image.
constexpr int kNoiseData = 13 + 12 + 10;

TEST(Damaged, WarningsAndDamageAreShownWithOffsetsAndThePictureWritten) {
  TempDir tmp;
  const Bytes good = noise_gif(tmp);
  write_bytes(tmp.path("good.gif"), good);
  const GiflibFrames want = giflib_composite(tmp.path("good.gif"));
  ASSERT_EQ(want.rgba.size(), 1u);

  // Missing trailer: the picture is whole.
  Bytes no_trailer(good.begin(), good.end() - 1);
  write_bytes(tmp.path("a.gif"), no_trailer);
  Outcome r = zoq_gif({"decode", tmp.path("a.gif"), tmp.path("a.pam")});
  // A warning alone keeps the status at 0. Status 1 is for files where pixels are missing, as in
  // the next part.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, tmp.path("a.gif") + ": offset " +
                             std::to_string(no_trailer.size()) +
                             ": missing trailer"))
      << r.err;
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("a.pam"))), want.rgba[0]);

  // Data cut in its second half: the rows before the cut are there, the
  // rest of the canvas stays transparent.
  Bytes cut(good.begin(),
            good.begin() + kNoiseData + (good.size() - kNoiseData) * 3 / 4);
  write_bytes(tmp.path("b.gif"), cut);
  r = zoq_gif({"decode", tmp.path("b.gif"), tmp.path("b.pam")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, tmp.path("b.gif") + ": offset ")) << r.err;
  EXPECT_TRUE(has(r.err, "truncated image data")) << r.err;
  const Bytes got = to_rgba(read_pnm(tmp.path("b.pam")));
  ASSERT_EQ(got.size(), want.rgba[0].size());
  // A row is 256 bytes of RGBA. Only the first 16 of 64 rows are compared, well short of where
  // three quarters of the data reaches, so the test does not depend on the exact row of the cut.
  const size_t row = 64 * 4;
  EXPECT_TRUE(
      std::equal(got.begin(), got.begin() + 16 * row, want.rgba[0].begin()));
  EXPECT_EQ(got[got.size() - 1], 0);  // last pixel never decoded

  // Trailing bytes after the trailer: a defect, the picture is whole.
  Bytes trailing = good;
  trailing.insert(trailing.end(), {'x', 'y'});
  write_bytes(tmp.path("c.gif"), trailing);
  r = zoq_gif({"decode", tmp.path("c.gif"), tmp.path("c.pam")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "2 bytes after the trailer")) << r.err;
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("c.pam"))), want.rgba[0]);
}

TEST(Damaged, BadCodeAndShortStreamKeepWhatWasDecoded) {
  TempDir tmp;
  // A 2x2 screen, flags 0x81 for a global table of 4 entries, and one 2x2 image, 35 bytes in all.
  // The data of each case therefore begins at offset 35 with its code size, followed by the first
  // sub-block's length at 36, which explains the offsets in the messages.
  const Bytes head = {'G', 'I',  'F', '8', '9', 'a', 2, 0, 2,   0, 0x81, 0,
                      0,   0,    0,   0,   255, 0,   0, 0, 255, 0, 0,    0,
                      255, 0x2C, 0,   0,   0,   0,   2, 0, 2,   0, 0};
  // The data bytes pack codes from the low bit up, 3 bits each at code size 2, where 4 is clear
  // and 5 is end. 0xC4 0x01 thus reads as 4, 0, 7, and 0x8C 0x0A as 4, 1, 2, 5.
  struct Case {
    const char* what;
    Bytes data;
    const char* message;
    int drawn;  // pixels delivered, in stream order
  } cases[] = {
      // code size 2; clear, 0, then 7 (above the next free slot 6)
      {"code beyond the table",
       {2, 2, 0xC4, 0x01, 0},
       "offset 36: image 0: damaged image data: a code beyond the LZW table "
       "in the sub-block at offset 36; 1 of 4 pixels decoded",
       1},
      // clear, 1, 2, then end: two of four pixels
      {"end before the array is full",
       {2, 2, 0x8C, 0x0A, 0},
       "offset 36: image 0: the image data ends early, its end code in the "
       "sub-block at offset 36; 2 of 4 pixels decoded",
       2},
      // clear, 3, then a zero-length block: the module takes its stale
      // byte again and finds the end code in it
      {"terminator before the end code",
       {2, 1, 0x1C, 0},
       "offset 38: image 0: the image data ends early, its end code at the "
       "block terminator (offset 38); 1 of 4 pixels decoded",
       1},
      // code size 12: refused by the module, and no GIF can have it
      {"unusable code size",
       {12, 1, 0, 0},
       "offset 35: image 0: LZW minimum code size 12 is past 11, the most "
       "GIF's 12-bit codes allow; no pixels decoded",
       0},
      // code size 11: refused by the module, though other decoders read it
      {"code size past the module's",
       {11, 1, 0, 0},
       "offset 35: image 0: LZW minimum code size 11: DECODE_GIF decodes "
       "code sizes 2 to 9; this is a limit of this decoder, not damage",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = head;
    file.insert(file.end(), c.data.begin(), c.data.end());
    // The trailer is present in each case, so the damage lies in the image data alone.
    file.push_back(0x3B);
    write_bytes(tmp.path("d.gif"), file);
    const Outcome r = zoq_gif({"decode", tmp.path("d.gif"), tmp.path("d.pam")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, tmp.path("d.gif") + ": " + c.message)) << r.err;
    // The picture is written although the status is 1, even in the cases where no pixel was
    // decoded.
    EXPECT_TRUE(has(r.err, "wrote " + tmp.path("d.pam") +
                               "; where image 0 lacks pixels, the canvas under "
                               "it shows (transparent where nothing was "
                               "drawn)"))
        << r.err;
    const Pnm p = read_pnm(tmp.path("d.pam"));
    ASSERT_EQ(p.channels, 4);
    // Alpha tells drawn pixels from missing ones where colour could not: index 0 is black but
    // opaque when drawn. The image is not interlaced, so stream order and picture order are the
    // same.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(p.pixels[i * 4 + 3], i < c.drawn ? 255 : 0) << "pixel " << i;
  }
}

TEST(Damaged, EmptyFrameIsSkippedButCountsForDisposal) {
  TempDir tmp;
  // 2x1 screen; image 0 paints 1 2 and is restored to background; image 1
  // is 0x0; image 2 paints index 3 at the left only.
  const Bytes file = {
      'G',  'I',  'F', '8',    '9', 'a', 2, 0,   1, 0, 0x81, 0,   0,  //
      0,    0,    0,   255,    0,   0,   0, 255, 0, 0, 0,    255,     //
      0x21, 0xF9, 4,   2 << 2, 0,   0,   0, 0,                        // at 25
      0x2C, 0,    0,   0,      0,   2,   0, 1,   0, 0, 2,    2,   0x8C,
      0x0A, 0,  // at 33
      0x2C, 0,    0,   0,      0,   0,   0, 0,   0, 0, 2,    1,   0x2C,
      0,  // at 48
      0x2C, 0,    0,   0,      0,   1,   0, 1,   0, 0, 2,    1,   0x1C,
      0,  // at 62
      0x3B};
  write_bytes(tmp.path("e.gif"), file);
  // With --all the %d in the name becomes the image number from 0, so the empty image still gets a
  // file of its own, f1.pam.
  const Outcome r =
      zoq_gif({"decode", tmp.path("e.gif"), tmp.path("f%d.pam"), "--all"});
  EXPECT_EQ(r.status, 0);  // an empty frame has no pixel to miss
  EXPECT_TRUE(has(r.err, "offset 48: image 1 is empty (0x0)")) << r.err;
  const Bytes red = {255, 0, 0, 255}, green = {0, 255, 0, 255},
              blue = {0, 0, 255, 255}, clear = {0, 0, 0, 0};
  // Joins a left and a right pixel into the 8 bytes of the 2x1 canvas.
  auto two = [](const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("f0.pam"))), two(red, green));
  // The empty frame still takes frame 0's disposal.
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("f1.pam"))), two(clear, clear));
  // Image 2 covers the left pixel only. The right one stays clear, since image 0's green was
  // already removed by its disposal.
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("f2.pam"))), two(blue, clear));
}

TEST(Damaged, LimitsAndUnreadableFiles) {
  TempDir tmp;
  // 320 * 200 is 64000 pixels, far over the limit of 1000, and the check has to come before any
  // output is made.
  const Outcome big = zoq_gif({"decode", corpus("tk-earth.gif"),
                               tmp.path("e.png"), "--max-pixels", "1000"});
  EXPECT_EQ(big.status, 1);
  EXPECT_TRUE(
      has(big.err, "screen of 320x200 pixels exceeds --max-pixels 1000"))
      << big.err;
  EXPECT_FALSE(std::ifstream(tmp.path("e.png")).good());

  // A PNG signature under a .gif name: the contents decide, not the name. The file could be read,
  // so the status is 1, while those below that cannot be opened, written or loaded give 2.
  write_bytes(tmp.path("png.gif"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10});
  Outcome r = zoq_gif({"decode", tmp.path("png.gif"), tmp.path("x.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "png.gif: offset 0: bad signature")) << r.err;
  r = zoq_gif({"decode", tmp.path("none.gif"), tmp.path("x.png")});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "none.gif: cannot open")) << r.err;
  // The input is fine here and only the output folder is missing, so this tests the writing side.
  r = zoq_gif({"decode", corpus("flag-ch.gif"), tmp.path("no-such-dir/x.png")});
  EXPECT_EQ(r.status, 2);
  r = zoq_gif({"decode", corpus("flag-ch.gif"), tmp.path("x.png"), "--module",
               tmp.path("nothing.so")});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "cannot load module")) << r.err;
}

// --- info -------------------------------------------------------------------

TEST(Info, CorpusFilesAreCleanAndCounted) {
  for (const std::string& f : corpus_files()) {
    SCOPED_TRACE(f);
    const Outcome r = zoq_gif({"info", f});
    EXPECT_EQ(r.status, 0) << r.out;
    // giflib supplies the expected count and screen size, so new corpus files need no numbers
    // written down here.
    const GiflibFrames g = giflib_composite(f);
    const size_t n = g.rgba.size();
    EXPECT_TRUE(
        has(r.out, std::to_string(n) + (n == 1 ? " image, " : " images, ")))
        << r.out;
    EXPECT_TRUE(has(r.out, " 0 warnings\n")) << r.out;
    EXPECT_TRUE(has(r.out, "logical screen: " + std::to_string(g.width) + "x" +
                               std::to_string(g.height)))
        << r.out;
    EXPECT_TRUE(has(r.out, "  trailer")) << r.out;
  }
  // One file is pinned line by line. The numbers at the left are byte offsets and follow from the
  // block sizes: the loop extension takes 19 bytes, 397 + 19 = 416, and the graphic control 8, 416
  // + 8 = 424.
  const Outcome r = zoq_gif({"info", corpus("colorbox-loading.gif")});
  EXPECT_TRUE(has(r.out,
                  "     397  application \"NETSCAPE2.0\": loop count 0 "
                  "(forever)"))
      << r.out;
  EXPECT_TRUE(has(r.out,
                  "     416  graphic control: disposal 2 (restore to "
                  "background), delay 0.05 s, transparent index 65"))
      << r.out;
  EXPECT_TRUE(has(r.out,
                  "     424  image 0: at 0,0 size 32x32, interlaced, "
                  "local colour table none, LZW minimum code size 7, "
                  "268 bytes of image data in 2 sub-blocks"))
      << r.out;
}

TEST(Info, DamagedFilesShowWarningsInPlace) {
  TempDir tmp;
  Bytes good = noise_gif(tmp);
  // Taken while the trailer is still there. After it is dropped and the 33 bytes are put in, the
  // file is end - 1 + 33 bytes long, and that is where the missing trailer must be reported.
  const int64_t end = static_cast<int64_t>(good.size());
  good.pop_back();  // no trailer
  // A comment with a line break, a plain text block and an unknown
  // extension before the image (8 + 19 + 6 bytes).
  const Bytes extensions = {0x21, 0xFE, 4,   'a', '\n', '"', 'b', 0,  // at 25
                            0x21, 0x01, 12,  1,   0,    2,   0,   40,
                            0,    16,   0,   8,   16,   3,   0,  // at 33
                            2,    'h',  'i', 0,                  //
                            0x21, 0x77, 2,   9,   9,    0};      // at 52
  // Offset 25 is 13 bytes of header and screen plus the 12 of the table, so the blocks land
  // directly before the image descriptor.
  good.insert(good.begin() + 25, extensions.begin(), extensions.end());
  write_bytes(tmp.path("x.gif"), good);
  const Outcome r = zoq_gif({"info", tmp.path("x.gif")});
  EXPECT_EQ(r.status, 0);  // no trailer: a warning about the container
  // The line break and the quote inside the comment must be shown escaped, so that one block stays
  // on one line of the listing.
  EXPECT_TRUE(has(r.out, "      25  comment: \"a\\n\\\"b\"")) << r.out;
  EXPECT_TRUE(
      has(r.out, std::to_string(end - 1 + 33) + "  warning: missing trailer"))
      << r.out;
  EXPECT_TRUE(has(r.out,
                  "      33  plain text: grid at 1,2 size 40x16, cells "
                  "8x16, colours 3 on 0, text \"hi\""))
      << r.out;
  EXPECT_TRUE(has(r.out, "      52  extension 0x77: 2 bytes in 1 sub-block"))
      << r.out;
  EXPECT_TRUE(has(r.out, "1 image, 1 warning\n")) << r.out;
  // Damage is counted apart: the summary does not call it a warning.
  const Bytes whole = noise_gif(tmp);
  // Taking 40 bytes off the end removes the trailer and the terminator too, yet the summary must
  // count a single damage and no warning for the lost trailer.
  write_bytes(tmp.path("cut.gif"), Bytes(whole.begin(), whole.end() - 40));
  const Outcome c = zoq_gif({"info", tmp.path("cut.gif")});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(has(c.out, "  damage: truncated image data")) << c.out;
  EXPECT_TRUE(has(c.out, "1 image, 1 damage, 0 warnings\n")) << c.out;
  const Outcome none = zoq_gif({"info", tmp.path("missing.gif")});
  EXPECT_EQ(none.status, 2);
}

// --- usage and help -------------------------------------------------------

TEST(Usage, HelpForEveryCommandAndBadArguments) {
  Outcome r = zoq_gif({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* c :
       {"info", "decode", "encode", "demo", "decode-data", "encode-data"}) {
    SCOPED_TRACE(c);
    // The two spaces before and the one after pick the command's own row in the list, so decode is
    // not satisfied by the row for decode-data.
    EXPECT_TRUE(has(r.out, std::string("  ") + c + " ")) << r.out;
    const Outcome h = zoq_gif({c, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(has(h.out, std::string("usage: zoq-gif ") + c)) << h.out;
    EXPECT_TRUE(has(h.out, "exit status, the same for every command:\n  0  "))
        << h.out;
  }
  // The test makes none of the files named here, so each message has to come from checking the
  // arguments before a file is opened.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "usage: zoq-gif COMMAND"},
      {{"paint"}, "unknown command \"paint\""},
      {{"decode", "a.gif"}, "missing arguments"},
      {{"decode", "a.gif", "b.bmp"},
       "OUT must end in .png, .pam, .ppm or .pgm"},
      {{"decode", "a.gif", "b.png", "--all"}, "must hold one %d"},
      {{"decode", "a.gif", "b%d.png", "--all", "--frame", "1"}, "exclude"},
      {{"decode", "a.gif", "b.png", "--frame", "x"}, "--frame must be"},
      {{"decode", "a.gif", "b.png", "--frame"}, "--frame needs a value"},
      {{"encode", "a.png", "b.gif", "--loud"}, "unknown option --loud"},
      {{"info"}, "missing arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    r = zoq_gif(c.args);
    EXPECT_EQ(r.status, 2);
    // Errors go to stderr, even the usage text for an empty command line, while the help asked for
    // above is read from stdout.
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
}

// --- demo -------------------------------------------------------------------

TEST(Demo, WritesAndChecksThePicture) {
  TempDir tmp;
  // The folder out does not exist yet; demo has to create it.
  const Outcome r = zoq_gif({"demo", tmp.path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "picture: 800x600, 256 colours")) << r.out;
  EXPECT_TRUE(has(r.out, "compression ratio")) << r.out;
  EXPECT_TRUE(has(r.out, "check: all 480000 pixels match")) << r.out;
  const GiflibImage g = giflib_read(tmp.path("out/demo.gif"));
  // These are assertions because the defaults of giflib_read would leave the table empty, and the
  // loops below index into it.
  ASSERT_EQ(g.width, 800);
  ASSERT_EQ(g.height, 600);
  // The picture uses the whole palette and compresses like a real one.
  std::vector<bool> used(256);
  for (uint8_t v : g.indices) used[v] = true;
  EXPECT_EQ(std::count(used.begin(), used.end(), true), 256);
  const size_t gif_size = read_bytes(tmp.path("out/demo.gif")).size();
  // The bounds are 24000 and 240000 bytes for 480000 one-byte pixels. They are wide, so that
  // changes in the encoder pass, but a nearly uniform picture or one that hardly compresses does
  // not.
  EXPECT_GT(gif_size, 480000u / 20);
  EXPECT_LT(gif_size, 480000u / 2);
  // demo.png shows every pixel in the GIF's colours.
  zoqgif::Image png;
  std::string error;
  ASSERT_TRUE(zoqgif::read_image(read_bytes(tmp.path("out/demo.png")), 1 << 20,
                                 png, error))
      << error;
  ASSERT_EQ(png.width, 800);
  ASSERT_EQ(png.height, 600);
  // Three channels fix the layout that the comparison below relies on, without an alpha byte.
  ASSERT_EQ(png.channels, 3);
  // Builds the expected PNG pixels from the GIF as giflib read it, 480000 * 3 = 1440000 bytes, so
  // both demo files are checked against each other and not against the tool's own report.
  Bytes want;
  for (uint8_t v : g.indices)
    want.insert(want.end(), &g.table[v * 3], &g.table[v * 3] + 3);
  EXPECT_TRUE(png.pixels == want) << "demo.png differs from demo.gif";
}

}  // namespace
}  // namespace tooltest
