// Near-duplicate frames merging under --lossy, and the --max-size search
// over a model of file sizes whose answers can be found by trying all.
#include "gif/shrink.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gif/lossy.hpp"

namespace zoqgif {
namespace {

using Frame = std::vector<uint8_t>;

// 4 pixels of grey g (alpha 255), or transparent where `clear`.
Frame grey(double g, bool clear = false) {
  Frame f;
  for (int i = 0; i < 4; ++i) {
    const uint8_t v = uint8_t(std::lround(g));
    f.insert(f.end(), {v, v, v, uint8_t(clear && i == 0 ? 0 : 255)});
    if (clear && i == 0) f[0] = f[1] = f[2] = 0;
  }
  return f;
}

TEST(MergeFrames, NearDuplicatesMergeIntoTheFrameKept) {
  // At level 60 greys 5 apart (8.7 away in r, g, b) are within the loss,
  // 10 apart (17.3) are not.
  ASSERT_GT(lossy_distance(60), 8.7);
  ASSERT_LT(lossy_distance(60), 17.3);
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::vector<int> delays;
    int level;
    std::vector<size_t> kept;
    std::vector<int> kept_delays;
  } cases[] = {
      {"near ones merge, delays added",
       {grey(100), grey(105), grey(140), grey(140), grey(100)},
       {10, 20, 30, 40, 50},
       60,
       {0, 2, 4},
       {30, 70, 50}},
      {"small steps do not add up unseen",
       {grey(100), grey(105), grey(110), grey(115)},
       {1, 1, 1, 1},
       60,
       {0, 2},
       {2, 2}},
      {"transparency never merges",
       {grey(100), grey(100, true), grey(100, true)},
       {5, 5, 5},
       200,
       {0, 1},
       {5, 10}},
      {"without loss only equal frames",
       {grey(100), grey(100), grey(101)},
       {3, 4, 5},
       0,
       {0, 2},
       {7, 5}},
      {"a delay past 65535 is not made",
       {grey(100), grey(100), grey(100)},
       {40000, 20000, 10000},
       60,
       {0, 2},
       {60000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MergedFrames m = merge_near_duplicates(c.frames, c.delays, c.level);
    EXPECT_EQ(m.kept, c.kept);
    EXPECT_EQ(m.delays, c.kept_delays);
  }
}

// Sizes that fall as the level rises and the colours fall.
int64_t model(int level, int colours) {
  return int64_t(100000.0 * (0.3 + 0.7 * colours / 256.0) *
                 (1.0 - level / 300.0));
}

TEST(MaxSize, FindsTheLeastLevelThenTheColours) {
  for (int64_t budget : {200000, 100000, 80000, 33334, 30000, 23000, 10000}) {
    SCOPED_TRACE(budget);
    const SizeChoice c = search_max_size(budget, 0, 256, model);
    // What trying every setting would choose: the least level that fits
    // at 256 colours, else the most colours that fit at level 200 (by
    // halving) and the least level there.
    int want_level = -1, want_colours = 256;
    for (int n = 256; n >= 2 && want_level < 0; n = n == 256 ? 128 : n / 2) {
      if (model(kMaxLossy, n) > budget) continue;
      want_colours = n;
      for (int lv = 0; lv <= kMaxLossy && want_level < 0; ++lv)
        if (model(lv, n) <= budget) want_level = lv;
    }
    if (want_level < 0) {
      EXPECT_FALSE(c.fits);
      EXPECT_EQ(c.bytes, model(kMaxLossy, 2));  // the smallest tried
      continue;
    }
    EXPECT_TRUE(c.fits);
    EXPECT_EQ(c.level, want_level);
    EXPECT_EQ(c.colours, want_colours);
    EXPECT_EQ(c.bytes, model(c.level, c.colours));
    EXPECT_LE(c.bytes, budget);
    // Each trial costs a whole encode: halving keeps them few.
    EXPECT_LE(c.trials.size(), 20u);
  }
}

TEST(MaxSize, StartsFromTheSettingAskedAndSurvivesFailures) {
  // Asked for level 50: a budget it meets is met there, with one trial.
  const SizeChoice asked = search_max_size(90000, 50, 256, model);
  EXPECT_EQ(asked.level, 50);
  EXPECT_EQ(asked.trials.size(), 1u);
  // A setting that cannot be made (-1) does not fit and is never chosen.
  const SizeOf failing = [](int level, int colours) -> int64_t {
    return level > 100 ? -1 : model(level, colours);
  };
  const SizeChoice c = search_max_size(70000, 0, 256, failing);
  EXPECT_FALSE(c.fits);
  EXPECT_GE(c.bytes, 0);
  for (const SizeTrial& t : c.trials)
    EXPECT_TRUE(t.bytes == -1 || t.bytes >= c.bytes);
}

}  // namespace
}  // namespace zoqgif
