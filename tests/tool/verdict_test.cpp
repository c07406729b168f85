// One verdict per defect: a file gets the same status and the same words
// from check, decode and decode --all (and from info, where the defect is
// in the container it reads); what cannot be stored in the output asked
// for (alpha in PPM, the indices of an empty frame) is said, not hidden.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

// Four colours, black, red, green and blue: 12 bytes, so after the 13 bytes of header and screen
// descriptor the first image descriptor is at offset 25 and, without extension or local table, its
// code size byte at 35. The offsets expected below depend on this size.
const Bytes kFour = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
// Black and white, 6 bytes: the first image descriptor moves to offset 19 and its code size byte
// to 29. Indices 2 and 3, valid with kFour, are past this table.
const Bytes kTwo = {0, 0, 0, 255, 255, 255};

// A 2x2 image of `pixels` at `code_size`.
RawImage two_by_two(const Bytes& pixels, int code_size = 2) {
  // The local table stays empty and the transparent index -1, so the image starts directly with
  // its descriptor; callers change the returned copy to add either.
  RawImage im;
  im.width = im.height = 2;
  im.data = lzw_data(pixels, code_size);
  return im;
}

// A width of 0 with a height of 2, reported as 0x2. The data still carries four pixels, so the
// image is well formed apart from its size.
RawImage empty_frame() {
  RawImage im = two_by_two({0, 1, 2, 3});
  im.width = 0;
  return im;
}

// One undamaged image, which rows below also cut or patch at fixed offsets. Its data is 7 bytes,
// offsets 35 to 41, followed by the trailer at 42.
Bytes clean() { return raw_gif(2, 2, kFour, 0, {two_by_two({0, 1, 2, 3})}); }

// Each row builds one file and runs check, decode, decode --all and info on it. The wording is
// taken from check's line and looked for again in decode's stderr, so a change to one command's
// message that misses the other fails here.
TEST(Verdict, CheckDecodeAndInfoAgree) {
  struct Row {
    const char* what;
    std::function<Bytes()> file;
    // 0 goes with files whose pixels could all be had, even if a warning was given, and 1 with
    // damage or a limit. info stays 0 for the bad code sizes but not for a missing image or cut
    // data.
    int check, decode, all, info;  // statuses
    const char* verdict;           // check's summary, after "FILE: "
    const char* defect;            // check's line, after "offset N: "; the
                                   // same text on decode's stderr
  } rows[] = {
      {"clean", clean, 0, 0, 0, 0,
       "ok: 1 image, 1 decoded completely; 0 defects", ""},
      {"cut after the colour table",
       [] {
         Bytes b = clean();
         // 13 + 12 = 25 bytes are left, which ends the file where the first block should start.
         // The trailer is gone too, hence two defects where the next row, which has its trailer,
         // counts one.
         b.resize(13 + kFour.size());
         return b;
       },
       1, 1, 1, 1, "damaged: 0 images, 0 decoded completely; 2 defects",
       "25: damage: no image in the file"},
      {"a screen and a trailer, nothing between",
       [] { return raw_gif(2, 2, kFour, 0, {}); }, 1, 1, 1, 1,
       "damaged: 0 images, 0 decoded completely; 1 defect",
       "25: damage: no image in the file"},
      {"an empty frame alone",
       [] { return raw_gif(2, 2, kFour, 0, {empty_frame()}); }, 0, 0, 0, 0,
       "ok: 1 image, 1 decoded completely; 1 defect",
       "25: warning: image 0 is empty (0x2)"},
      {"an empty frame after a whole one",
       [] {
         // The first image takes a 10-byte descriptor and 7 bytes of data from offset 25, so the
         // empty one is reported at 42.
         return raw_gif(2, 2, kFour, 0,
                        {two_by_two({0, 1, 2, 3}), empty_frame()});
       },
       0, 0, 0, 0, "ok: 2 images, 2 decoded completely; 1 defect",
       "42: warning: image 1 is empty (0x2)"},
      {"indices past the global table",
       [] {
         // Pixels 2 and 3 lie past the two entries, giving two pixels and a largest index of 3.
         // The defect is placed at the code size byte, 13 + 6 + 10 = 29.
         return raw_gif(2, 2, kTwo, 0, {two_by_two({0, 1, 2, 3})});
       },
       0, 0, 0, 0, "ok: 1 image, 1 decoded completely; 1 defect",
       "29: warning: image 0: 2 pixels have indices past the 2 entries of "
       "its global colour table, the largest 3; they show black"},
      {"an index past the local table",
       [] {
         RawImage im = two_by_two({0, 1, 1, 2});
         // The local table must win over the global one: index 2 is valid in kFour but not here.
         // Its 6 bytes also push the code size byte from 35 to 41.
         im.lct = kTwo;
         return raw_gif(2, 2, kFour, 0, {im});
       },
       0, 0, 0, 0, "ok: 1 image, 1 decoded completely; 1 defect",
       "41: warning: image 0: 1 pixel has an index past the 2 entries of its "
       "local colour table, the largest 2; they show black"},
      {"the transparent index past the table draws nothing",
       [] {
         RawImage im = two_by_two({0, 1, 3, 3});
         // Both pixels past the table have the transparent index, so they need no colour and no
         // warning is due.
         im.transparent = 3;
         return raw_gif(2, 2, kTwo, 0, {im});
       },
       0, 0, 0, 0, "ok: 1 image, 1 decoded completely; 0 defects", ""},
      {"no colour table at all",
       [] {
         // Without a global table the descriptor is at 13 and the code size byte at 23. Here even
         // indices 0 and 1 have no colour, so all four pixels count.
         return raw_gif(2, 2, {}, 0, {two_by_two({0, 1, 1, 0})});
       },
       0, 0, 0, 0, "ok: 1 image, 1 decoded completely; 1 defect",
       "23: warning: image 0: 4 pixels but no colour table, local or global; "
       "they show black"},
      {"code size 11, past the module's",
       [] {
         // A valid stream that is beyond the module only: it must come out as a limit and the
         // verdict as incomplete, never as damage.
         return raw_gif(2, 2, kFour, 0, {two_by_two({0, 1, 2, 3}, 11)});
       },
       1, 1, 1, 0,
       "incomplete: 1 image, 0 decoded completely; 1 defect (0 damage, 1 "
       "about the container); 1 limit reached",
       "35: limit: image 0: LZW minimum code size 11: DECODE_GIF decodes "
       "code sizes 2 to 9; this is a limit of this decoder, not damage "
       "(GIF's 12-bit codes allow up to 11, which other decoders read); no "
       "pixels decoded"},
      // Its code size byte set by hand: codes of 13 bits pack nothing.
      {"code size 12, past any GIF's",
       [] {
         Bytes b = clean();
         // Offset 35 is the code size byte: 13 + 12 for screen and table, then 10 for the
         // descriptor. The packed codes after it are left as they were, since the size alone must
         // be enough to refuse the image.
         b[35] = 12;
         return b;
       },
       1, 1, 1, 0, "damaged: 1 image, 0 decoded completely",
       "35: damage: image 0: LZW minimum code size 12 is past 11, the most "
       "GIF's 12-bit codes allow; no pixels decoded"},
      {"code size 1, below any GIF's",
       [] {
         // The pixels keep to 0 and 1, the values that one bit can hold.
         return raw_gif(2, 2, kFour, 0, {two_by_two({0, 1, 1, 0}, 1)});
       },
       1, 1, 1, 0, "damaged: 1 image, 0 decoded completely",
       "35: damage: image 0: LZW minimum code size 1 is below 2, the least "
       "the format has; no pixels decoded"},
      {"image data cut short",
       [] {
         Bytes b = clean();
         // Removes the trailer, the block terminator and the last byte of the sub-block, so the
         // sub-block is shorter than its length byte says. The row gives no defect text, so only
         // the statuses and the verdict are compared.
         b.resize(b.size() - 3);
         return b;
       },
       1, 1, 1, 1, "damaged: 1 image, 0 decoded completely", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    const std::string in = tmp.path("in.gif");
    write_bytes(in, row.file());
    const Result check = run({"check", in});
    const std::string report(check.out.begin(), check.out.end());
    EXPECT_EQ(check.status, row.check) << report;
    EXPECT_EQ(check.err, "");
    // The verdict is matched as the start of the summary, so rows may leave out the counts that
    // follow it.
    EXPECT_TRUE(has(report, in + ": " + row.verdict)) << report;
    if (*row.defect) {
      EXPECT_TRUE(has(report, in + ": offset " + row.defect)) << report;
    } else if (row.check == 0) {
      // A row with status 0 and no defect text promises silence, so any defect line fails it.
      // Damaged rows without a text are exempt.
      EXPECT_FALSE(has(report, ": offset ")) << report;
    }

    const Result one = run({"decode", in, tmp.path("one.png")});
    EXPECT_EQ(one.status, row.decode) << one.err;
    const Result all = run({"decode", in, tmp.path("all-%d.png"), "--all"});
    EXPECT_EQ(all.status, row.all) << all.err;
    const Result info = run({"info", in});
    EXPECT_EQ(info.status, row.info) << info.err;
    // decode says what check says, without the kind.
    if (*row.defect) {
      // Drops the offset and then the kind: "29: warning: image 0: 2 pixels..." becomes "image 0:
      // 2 pixels...". Exactly two cuts are made because the message may hold further colons of its
      // own.
      std::string text = row.defect;
      text = text.substr(text.find(": ") + 2);
      text = text.substr(text.find(": ") + 2);
      EXPECT_TRUE(has(one.err, "zoq-gif: " + in + ": offset ")) << one.err;
      EXPECT_TRUE(has(one.err, text)) << one.err;
      EXPECT_TRUE(has(all.err, text)) << all.err;
    }
    if (row.decode == 0 && !*row.defect) {
      EXPECT_EQ(one.err, "");
    }
  }
}

// Compares decode with giflib's frames and then giflib's frames with literal values, so the
// reference itself is pinned: with kTwo, indices 0 to 3 show black, white, black, black, all
// opaque.
TEST(Verdict, PixelsPastTheTableShowBlackAsGiflibDrawsThem) {
  TempDir tmp;
  RawImage im = two_by_two({0, 1, 2, 3});
  write_bytes(tmp.path("past.gif"), raw_gif(2, 2, kTwo, 0, {im}));
  const GiflibFrames want = giflib_composite(tmp.path("past.gif"));
  ASSERT_EQ(want.rgba.size(), 1u);
  const Result r = run({"decode", tmp.path("past.gif"), tmp.path("p.pam")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(to_rgba(read_pnm(tmp.path("p.pam"))), want.rgba[0]);
  EXPECT_EQ(want.rgba[0], Bytes({0, 0, 0, 255, 255, 255, 255, 255,  //
                                 0, 0, 0, 255, 0, 0, 0, 255}));
}

// A PGM receives the frame's own indices, while PNG receives the composited canvas, so an empty
// frame prevents only the first. The rows vary whether the empty frame is among those asked for.
TEST(Verdict, AnEmptyFramesIndicesAreRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* what;
    std::vector<RawImage> images;
    std::vector<std::string> more;
    const char* out;
    int status;
    const char* message;
  } rows[] = {
      {"the frame asked for",
       {empty_frame()},
       {},
       "f.pgm",
       2,
       "in.gif: image 0 is empty (0x2): its indices make no PGM; nothing "
       "written"},
      {"one of all",
       {two_by_two({0, 1, 2, 3}), empty_frame()},
       {"--all"},
       "f-%d.pgm",
       2,
       "image 1 is empty (0x2): its indices make no PGM"},
      {"not asked for",
       {two_by_two({0, 1, 2, 3}), empty_frame()},
       {},
       "f.pgm",
       0,
       "image 1 is empty (0x2)"},
      {"composited, it only counts for disposal",
       {empty_frame()},
       {},
       "f.png",
       0,
       "image 0 is empty (0x2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    write_bytes(tmp.path("in.gif"), raw_gif(2, 2, kFour, 0, row.images));
    std::vector<std::string> args = {"decode", tmp.path("in.gif"),
                                     tmp.path(row.out)};
    // The options go after the two paths, so a row without any runs decode on its default frame,
    // image 0.
    args.insert(args.end(), row.more.begin(), row.more.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(has(r.err, row.message)) << r.err;
    const bool written = row.status == 0;
    // For a pattern this is the file of frame 0. In the --all row frame 0 is sound and only frame
    // 1 is empty, so finding no f-0.pgm shows that the refusal came before the first write.
    std::string first = row.out;
    if (first.find("%d") != std::string::npos)
      first.replace(first.find("%d"), 2, "0");
    EXPECT_EQ(std::ifstream(tmp.path(first)).good(), written);
  }
}

// Covers where the flattening colour comes from: --background, else the screen's background entry,
// else black. Alpha that is kept, or absent, must give no note.
TEST(Verdict, FormatsWithoutAlphaFlattenOntoTheBackgroundAndSaySo) {
  const Bytes table = {10, 20, 30, 255, 0, 0, 0, 255, 0, 40, 50, 60};
  // Index 0 transparent at the top left; the screen's background is 3.
  RawImage im = two_by_two({0, 1, 2, 3});
  // The top left pixel is the only transparent one, so first_pixel shows the flattening colour
  // directly. Entry 3 of the table is 40, 50, 60, which the note prints as #28323C.
  im.transparent = 0;
  RawImage local = im;
  // With its own table the image has colours even when the file has no global table, so that row
  // lacks nothing but the background colour.
  local.lct = table;
  const Bytes screen_bg = raw_gif(2, 2, table, 3, {im});
  struct Row {
    const char* what;
    Bytes file;
    std::vector<std::string> more;
    const char* out;
    int status;
    Bytes first_pixel;  // r, g, b (and a for PAM) of the top left
    const char* err;    // the whole of stderr, after "zoq-gif decode: "
                        // and the output's name; "" for none
  } rows[] = {
      {"onto the screen's background colour",
       screen_bg,
       {},
       "f.ppm",
       0,
       {40, 50, 60},
       ": PPM holds no alpha: transparent pixels are flattened onto #28323C, "
       "the screen's background colour\n"},
      {"onto --background",
       screen_bg,
       {"--background", "#FFFFFF"},
       "f.ppm",
       0,
       {255, 255, 255},
       ": PPM holds no alpha: transparent pixels are flattened onto #FFFFFF, "
       "the --background colour\n"},
      {"quietly",
       screen_bg,
       {"--background", "0a0B0c", "-q"},
       "f.ppm",
       0,
       {10, 11, 12},
       ""},
      {"black without a global table",
       raw_gif(2, 2, {}, 0, {local}),
       {},
       "f.ppm",
       0,
       {0, 0, 0},
       ": PPM holds no alpha: transparent pixels are flattened onto #000000, "
       "black, since the global colour table has no background colour\n"},
      {"black when the background index is past the table",
       raw_gif(2, 2, kTwo, 5, {im}),
       {},
       "f.ppm",
       0,
       {0, 0, 0},
       ": PPM holds no alpha: transparent pixels are flattened onto #000000, "
       "black, since the global colour table has no background colour\n"},
      {"PAM keeps the alpha", screen_bg, {}, "f.pam", 0, {0, 0, 0, 0}, ""},
      {"nothing transparent, nothing to say",
       clean(),
       {},
       "f.ppm",
       0,
       {0, 0, 0},
       ""},
      {"a colour it cannot read",
       screen_bg,
       {"--background", "white"},
       "f.ppm",
       2,
       {},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    write_bytes(tmp.path("in.gif"), row.file);
    std::vector<std::string> args = {"decode", tmp.path("in.gif"),
                                     tmp.path(row.out)};
    args.insert(args.end(), row.more.begin(), row.more.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    // A refused colour leaves no output, so the row ends here, before the code that reads the
    // picture.
    if (row.status == 2) {
      EXPECT_TRUE(has(r.err,
                      "--background must be a colour as #RRGGBB, not "
                      "\"white\""))
          << r.err;
      EXPECT_FALSE(std::ifstream(tmp.path(row.out)).good());
      continue;
    }
    // Looked for within stderr rather than compared whole: the row with kTwo also has indices 2
    // and 3 past its table, which decode warns about as well.
    if (*row.err) {
      EXPECT_TRUE(has(r.err, "zoq-gif decode: " + tmp.path(row.out) + row.err))
          << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const Pnm p = read_pnm(tmp.path(row.out));
    // Takes one pixel at the file's own channel count: three samples for a PPM, four for the PAM,
    // whose alpha must still be 0.
    EXPECT_EQ(Bytes(p.pixels.begin(), p.pixels.begin() + p.channels),
              row.first_pixel);
  }
  // Every frame of a run is flattened; the note comes once.
  TempDir tmp;
  // The top left is transparent in both frames, so nothing covers it in the second either and both
  // outputs must show the background there.
  write_bytes(tmp.path("two.gif"), raw_gif(2, 2, table, 3, {im, im}));
  const Result r =
      run({"decode", tmp.path("two.gif"), tmp.path("f-%d.ppm"), "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equality, not a search, is what proves the note is not repeated: a second one for f-1.ppm
  // would make stderr longer. The note names the first output.
  EXPECT_EQ(r.err, "zoq-gif decode: " + tmp.path("f-0.ppm") +
                       ": PPM holds no alpha: transparent pixels are "
                       "flattened onto #28323C, the screen's background "
                       "colour\n");
  for (const char* f : {"f-0.ppm", "f-1.ppm"}) {
    const Pnm p = read_pnm(tmp.path(f));
    EXPECT_EQ(Bytes(p.pixels.begin(), p.pixels.begin() + 3),
              Bytes({40, 50, 60}))
        << f;
  }
}

}  // namespace
}  // namespace tooltest
