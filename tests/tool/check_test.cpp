// zoq-gif check through the real binary: image data is decoded, so damage
// that the container does not show is found at the sub-block where it
// is; container defects alone leave the status 0; every file gets its
// verdict.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

const std::vector<uint8_t> kFour = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// Frames of the given sizes at the screen's corner, all four colours.
Bytes small_gif(const TempDir& tmp, const std::vector<int>& sides) {
  std::vector<Frame> fs;
  for (int side : sides) {
    Frame f;
    f.width = f.height = side;
    for (int i = 0; i < side * side; ++i)
      f.pixels.push_back(static_cast<uint8_t>(i % 4));
    fs.push_back(f);
  }
  write_gif(tmp.path("small.gif"), 4, 4, kFour, fs);
  return read_bytes(tmp.path("small.gif"));
}

// Offsets of the data sub-blocks (their length bytes) of the image data
// whose code size byte is at `at`.
std::vector<size_t> sub_blocks(const Bytes& b, size_t at) {
  std::vector<size_t> v;
  for (size_t p = at + 1; p < b.size() && b[p] != 0; p += 1 + b[p])
    v.push_back(p);
  return v;
}

// Two 32x32 frames of noise over 256 colours: the image data of each
// spans several sub-blocks, and the container has no fault.
Bytes noise_gif(const TempDir& tmp) {
  std::vector<uint8_t> table(768);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  std::mt19937 rng(11);
  std::vector<Frame> fs(2);
  for (Frame& f : fs) {
    f.width = f.height = 32;
    for (int i = 0; i < 32 * 32; ++i)
      f.pixels.push_back(static_cast<uint8_t>(rng()));
  }
  write_gif(tmp.path("noise.gif"), 32, 32, table, fs);
  return read_bytes(tmp.path("noise.gif"));
}

TEST(Check, DamagedImageDataIsPlacedAtItsSubBlock) {
  TempDir tmp;
  Bytes b = noise_gif(tmp);
  // Header, screen and 256-entry table, then frame 0's 10-byte descriptor.
  const size_t data0 = 13 + 768 + 10;
  const std::vector<size_t> blocks = sub_blocks(b, data0);
  ASSERT_GE(blocks.size(), 4u);
  ASSERT_EQ(b[blocks.back() + 1 + b[blocks.back()] + 1], 0x2C);
  // All-ones codes in the third sub-block soon name a slot the table does
  // not have yet.
  const size_t bad = blocks[2];
  for (size_t i = bad + 40; i < bad + 140; ++i) b[i] = 0xFF;
  write_bytes(tmp.path("bad.gif"), b);

  const Result r = run({"check", tmp.path("bad.gif")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string out(r.out.begin(), r.out.end());
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  const std::string at = std::to_string(bad);
  EXPECT_TRUE(has(lines[0], tmp.path("bad.gif") + ": offset " + at +
                                ": damage: image 0: damaged image data: a "
                                "code beyond the LZW table in the sub-block "
                                "at offset " +
                                at + "; "))
      << lines[0];
  // Frame 1 after it is still decoded, and is whole.
  EXPECT_EQ(lines[1], tmp.path("bad.gif") +
                          ": damaged: 2 images, 1 decoded completely; 1 "
                          "defect (1 damage, 0 about the container)");

  // The container alone shows nothing: info, which reads no image data,
  // passes the same file.
  EXPECT_EQ(zoq_gif({"info", tmp.path("bad.gif")}).status, 0);
}

TEST(Check, ContainerWarningsAlonePassWithTheirOffsets) {
  struct Row {
    const char* condition;
    std::function<Bytes(Bytes)> change;
    std::function<std::string(const Bytes&)> warning;  // offset: text
  } rows[] = {
      {"bytes after the trailer",
       [](Bytes b) {
         b.insert(b.end(), {'x', 'y', 'z'});
         return b;
       },
       [](const Bytes& b) {
         return std::to_string(b.size() - 3) +
                ": warning: 3 bytes after the trailer are ignored";
       }},
      {"missing trailer",
       [](Bytes b) {
         b.pop_back();
         return b;
       },
       [](const Bytes& b) {
         return std::to_string(b.size()) + ": warning: missing trailer";
       }},
      {"frame clipped to a 2x2 screen",
       [](Bytes b) {
         b[6] = b[8] = 2;
         return b;
       },
       [](const Bytes&) {
         return std::to_string(13 + 12) + ": warning: image 0";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    TempDir tmp;
    const Bytes b = row.change(small_gif(tmp, {4}));
    const std::string file = tmp.path("in.gif");
    write_bytes(file, b);
    const Result r = run({"check", file});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines =
        lines_of(std::string(r.out.begin(), r.out.end()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has(lines[0], file + ": offset " + row.warning(b))) << lines[0];
    EXPECT_EQ(lines[1], file +
                            ": ok: 1 image, 1 decoded completely; 1 defect "
                            "(0 damage, 1 about the container)");
  }
}

TEST(Check, WarningsPastTheListedOnesAreCountedInTheSummaries) {
  // 1200 frames clipped to a 2x2 screen: 1000 are listed, one line tells the
  // other 200, and both summaries count 1200, not the lines.
  TempDir tmp;
  Bytes b = small_gif(tmp, std::vector<int>(1200, 4));
  b[6] = b[8] = 2;
  const std::string file = tmp.path("in.gif");
  write_bytes(file, b);
  const Result r = run({"check", file});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines =
      lines_of(std::string(r.out.begin(), r.out.end()));
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_TRUE(has(lines[1000], "200 more warnings about the container"))
      << lines[1000];
  EXPECT_EQ(lines[1001], file +
                             ": ok: 1200 images, 1200 decoded completely; "
                             "1200 defects (0 damage, 1200 about the "
                             "container)");
  const Result info = run({"info", file});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(has(std::string(info.out.begin(), info.out.end()),
                  "1200 images, total duration 0.00 s, 1200 warnings\n"));
}

TEST(Check, EveryFileGetsItsVerdictAndTheWorstStatusWins) {
  TempDir tmp;
  const std::string clean = std::string(ZOQ_CORPUS_DIR) + "/flag-jp.gif";
  Bytes cut = read_bytes(clean);
  cut.resize(cut.size() - 4);  // in its image data
  write_bytes(tmp.path("cut.gif"), cut);
  const std::string missing = tmp.path("missing.gif");
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};

  struct Row {
    std::vector<std::string> files;
    int status;
    // Each file's summary, in argument order; "" for one that cannot be
    // read, which has its reason on stderr instead.
    std::vector<std::string> verdicts;
  } rows[] = {
      {{clean, clean}, 0, {"ok: 1 image", "ok: 1 image"}},
      {{clean, tmp.path("cut.gif")}, 1, {"ok: 1 image", "damaged: 1 image"}},
      {{"-", clean}, 1, {"not a GIF: 0 images", "ok: 1 image"}},
      {{missing, "-", clean}, 2, {"", "not a GIF", "ok"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files.size());
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), row.files.begin(), row.files.end());
    const Result r = run(args, with_stdin(png));
    EXPECT_EQ(r.status, row.status) << r.err;
    std::vector<std::string> summaries;
    for (const std::string& line :
         lines_of(std::string(r.out.begin(), r.out.end())))
      if (!has(line, ": offset ")) summaries.push_back(line);
    std::vector<std::string> expected;
    for (size_t i = 0; i < row.files.size(); ++i) {
      if (row.verdicts[i].empty()) continue;
      expected.push_back((row.files[i] == "-" ? "stdin" : row.files[i]) + ": " +
                         row.verdicts[i]);
    }
    ASSERT_EQ(summaries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(summaries[i].compare(0, expected[i].size(), expected[i]), 0)
          << summaries[i];
    if (row.status == 2) {
      EXPECT_TRUE(has(r.err, missing + ": cannot open: No such file")) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Check, PixelLimitStopsAtTheFrameThatWouldPassIt) {
  TempDir tmp;
  // 16 + 16 passes 20; the 1x1 frame after it would fit, but is not
  // decoded: the run stops where decode stops.
  write_bytes(tmp.path("three.gif"), small_gif(tmp, {4, 4, 1}));
  const Result r = run({"check", tmp.path("three.gif"), "--max-pixels", "20"});
  EXPECT_EQ(r.status, 1);
  const std::string out(r.out.begin(), r.out.end());
  // A limit of the run, not a defect of the file.
  EXPECT_TRUE(has(out,
                  ": limit: image 1 of 4x4 pixels would bring the "
                  "pixels decoded in this run to 32, past --max-pixels "
                  "20; decoding stops here\n"))
      << out;
  EXPECT_TRUE(has(out,
                  ": incomplete: 3 images, 1 decoded completely; 0 defects; "
                  "1 limit reached\n"))
      << out;
}

}  // namespace
}  // namespace tooltest
