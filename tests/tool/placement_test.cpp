// Inputs of different sizes on one screen: the IN@X,Y and --screen values,
// the screen that holds them all, and frames drawn at their offsets.
#include "picture/placement.hpp"

#include <gtest/gtest.h>

namespace zoqgif {
namespace {

// Runs split_offset over a table of arguments. Only a tail of two in-range numbers after a
// non-empty name is cut off, so "dir@x/b.gif@0,12" loses just its last part; otherwise the whole
// argument comes back as the path, with no offset.
TEST(Placement, SplitsOffsetsOffInputNames) {
  struct Case {
    const char* arg;
    const char* path;
    bool placed;
    int x, y;
  } cases[] = {
      {"a.png@3,4", "a.png", true, 3, 4},
      {"dir@x/b.gif@0,12", "dir@x/b.gif", true, 0, 12},
      {"a.png", "a.png", false, 0, 0},
      {"me@home.png", "me@home.png", false, 0, 0},
      {"a.png@3", "a.png@3", false, 0, 0},
      {"a.png@3,", "a.png@3,", false, 0, 0},
      {"a.png@-1,2", "a.png@-1,2", false, 0, 0},
      {"a.png@70000,2", "a.png@70000,2", false, 0, 0},
      {"@1,2", "@1,2", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string path;
    std::optional<Offset> at;
    split_offset(c.arg, path, at);
    EXPECT_EQ(path, c.path);
    // Stops the test on a mismatch; x and y of the unplaced cases are not compared.
    ASSERT_EQ(at.has_value(), c.placed);
    if (at) {
      EXPECT_EQ(at->x, c.x);
      EXPECT_EQ(at->y, c.y);
    }
  }
}

TEST(Placement, ScreensAndTheirErrors) {
  int w = 0, h = 0;
  std::string error;
  ASSERT_TRUE(parse_screen("640x480", w, h, error)) << error;
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  for (const char* bad :
       {"", "640", "0x5", "5x", "x5", "640x480x", "66000x1"}) {
    EXPECT_FALSE(parse_screen(bad, w, h, error)) << bad;
    // rfind from position 0 can match only at the start, so this checks the message's prefix and
    // leaves its wording free.
    EXPECT_EQ(error.rfind(std::string("--screen: \"") + bad + "\"", 0), 0u);
  }
  // The largest input, or further where an offset takes one.
  ASSERT_TRUE(screen_for({{10, 5}, {4, 8}}, {{0, 0}, {0, 0}}, w, h, error));
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 8);
  ASSERT_TRUE(screen_for({{10, 5}, {4, 8}}, {{0, 0}, {9, 1}}, w, h, error));
  // The second input ends at 9 + 4 = 13 across and 1 + 8 = 9 down, beyond the first one's 10x5.
  EXPECT_EQ(w, 13);
  EXPECT_EQ(h, 9);
  // Each input fits alone, but 65530 + 10 = 65540 passes the limit.
  EXPECT_FALSE(
      screen_for({{60000, 5}, {10, 5}}, {{0, 0}, {65530, 0}}, w, h, error));
  EXPECT_EQ(error,
            "the inputs at their offsets need a 65540x5 screen; a GIF's "
            "sides go up to 65535");
}

TEST(Placement, DrawsAFrameAtItsOffsetOverTransparency) {
  RgbaFrame f;
  f.width = 2;
  f.height = 2;
  f.pixels = {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255};
  // Starts true so that the check below proves place() clears the flag.
  bool clipped = true;
  const RgbaFrame on = place(f, {1, 0}, 4, 3, &clipped);
  EXPECT_FALSE(clipped);
  ASSERT_EQ(on.pixels.size(), 4u * 3 * 4);
  // Row 0: clear, 1, 2, clear; row 1: clear, 3, 4, clear; row 2 clear.
  const int want[3][4] = {{0, 1, 2, 0}, {0, 3, 4, 0}, {0, 0, 0, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // Each colour value doubles as its pixel's label, with 0 for transparent.
      const uint8_t* p = &on.pixels[(size_t(y) * 4 + x) * 4];
      EXPECT_EQ(p[0], want[y][x]) << x << "," << y;
      EXPECT_EQ(p[3], want[y][x] ? 255 : 0) << x << "," << y;
    }
  // Only the frame's top-left pixel lands on the screen, at 3,2.
  const RgbaFrame cut = place(f, {3, 2}, 4, 3, &clipped);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(cut.pixels[(size_t(2) * 4 + 3) * 4], 1);
  const RgbaFrame off = place(f, {9, 9}, 4, 3, &clipped);
  EXPECT_TRUE(clipped);
  // Starting at 3 in steps of 4 visits just the alpha bytes.
  for (size_t i = 3; i < off.pixels.size(); i += 4) EXPECT_EQ(off.pixels[i], 0);
}

}  // namespace
}  // namespace zoqgif
