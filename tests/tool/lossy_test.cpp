// The --lossy planner: ENCODE_GIF's real output, its codes counted by a
// decoder of its own here, has exactly the codes the plan counted, on
// photos, diagrams and animation frames, interlaced or not; pixels keep
// their transparency and stay near their colours; and the loss buys codes.
#include "gif/lossy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "module_file.hpp"
#include "tool_helpers.hpp"

namespace zoqgif {
namespace {

using tooltest::Bytes;

using tooltest::codes_in;

class Lossy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(load_module(host, ZOQ_GIF_MODULE, error)) << error;
  }

  // The codes ENCODE_GIF emits for these indices.
  int64_t encoded_codes(const Bytes& indices, int w, int h, bool interlaced) {
    const Bytes array = array_from_picture(indices.data(), w, h, interlaced);
    Bytes gif;
    std::string error;
    EXPECT_TRUE(encode_gif(host, {}, array, w, h, gif, error)) << error;
    gif.pop_back();  // the trailer
    return codes_in(gif);
  }

  zoqhost::Host host;
};

struct Picture {
  std::string name;
  int width = 0, height = 0;
  bool interlaced = false;
  Bytes indices;
  Palette palette;
  std::optional<int> transparent;

  // The planner's view of the picture, without its transparent index.
  LossyFrame frame() const {
    LossyFrame f;
    f.width = width;
    f.height = height;
    f.indices = indices.data();
    f.palette = &palette;
    return f;
  }
};

// Every image of a corpus file, as giflib reads it, with its table.
std::vector<Picture> corpus_images(const std::string& name, size_t most) {
  std::vector<Picture> out;
  const tooltest::GiflibFile file =
      tooltest::giflib_slurp(std::string(ZOQ_CORPUS_DIR) + "/" + name);
  if (!file) return out;
  GifFileType* g = file.get();
  for (int i = 0; i < g->ImageCount && out.size() < most; ++i) {
    const SavedImage& im = g->SavedImages[i];
    Picture p;
    p.name = name + " image " + std::to_string(i);
    p.width = im.ImageDesc.Width;
    p.height = im.ImageDesc.Height;
    p.indices.assign(im.RasterBits,
                     im.RasterBits + size_t(p.width) * size_t(p.height));
    const ColorMapObject* map =
        im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    for (int c = 0; map && c < map->ColorCount; ++c)
      p.palette.insert(
          p.palette.end(),
          {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, i, &gcb);
    if (gcb.TransparentColor != NO_TRANSPARENT_COLOR)
      p.transparent = gcb.TransparentColor;
    out.push_back(p);
  }
  return out;
}

// A photo-like picture: smooth light with grain, each pixel the nearest of
// a 6x7x6 colour cube, big enough that the table fills and clears.
Picture grainy_photo(int w, int h) {
  Picture p;
  p.name = "grainy photo";
  p.width = w;
  p.height = h;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b)
        p.palette.insert(p.palette.end(),
                         {uint8_t(r * 51), uint8_t(g * 42), uint8_t(b * 51)});
  std::mt19937 rng(7);
  std::normal_distribution<double> grain(0, 12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v[3] = {128 + 100 * std::sin(x * 0.05) + grain(rng),
                           60 + 150.0 * y / h + grain(rng),
                           200 - 150.0 * x / w + grain(rng)};
      int best = 0;
      double best_d = 1e18;
      for (int i = 0; i < 252; ++i) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
          const double e = v[k] - p.palette[size_t(i) * 3 + k];
          d += e * e;
        }
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      p.indices.push_back(uint8_t(best));
    }
  return p;
}

// A grey photo: light in 256 levels with grain, so that every level has
// near neighbours to move to.
Picture grey_photo(int w, int h) {
  Picture p;
  p.name = "grey photo";
  p.width = w;
  p.height = h;
  for (int i = 0; i < 256; ++i)
    p.palette.insert(p.palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  std::mt19937 rng(5);
  std::normal_distribution<double> grain(0, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.indices.push_back(uint8_t(std::clamp(
          128 + 90 * std::sin(x * 0.03 + y * 0.02) + grain(rng), 0.0, 255.0)));
  return p;
}

// Two colours at random: every string quickly has both extensions, so the
// planner must often go on past the loss to let ENCODE_GIF stop.
Picture two_colour_noise() {
  Picture p;
  p.name = "two-colour noise";
  p.width = 64;
  p.height = 48;
  p.palette = {0, 0, 0, 255, 255, 255};
  std::mt19937 rng(3);
  for (int i = 0; i < p.width * p.height; ++i)
    p.indices.push_back(uint8_t(rng() % 7 == 0));
  return p;
}

std::vector<Picture> pictures() {
  std::vector<Picture> all = {grainy_photo(200, 150), grey_photo(100, 80),
                              two_colour_noise()};
  for (const char* name :
       {"tk-earth.gif", "tk-tai-ku.gif", "flag-us.gif", "flag-gb.gif",
        "tk-logoMed.gif", "colorbox-loading.gif"})
    for (Picture& p : corpus_images(name, 4)) all.push_back(std::move(p));
  return all;
}

double squared_error(const Picture& p, const Bytes& indices) {
  double sum = 0;
  for (size_t i = 0; i < indices.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double d = double(p.palette[size_t(indices[i]) * 3 + k]) -
                       double(p.palette[size_t(p.indices[i]) * 3 + k]);
      sum += d * d;
    }
  return sum;
}

TEST_F(Lossy, EncodeGifEmitsExactlyThePlannedCodes) {
  int clears = 0;
  for (Picture& p : pictures()) {
    for (bool interlaced : {false, true}) {
      for (int level : {0, 20, 80, 200}) {
        LossyFrame f = p.frame();
        f.diffusion = level == 80 ? 0.5 : 0;
        f.interlaced = interlaced;
        f.transparent = p.transparent;
        const LossyPlan plan = plan_lossy(f, level);
        SCOPED_TRACE(p.name + " level " + std::to_string(level) +
                     (interlaced ? " interlaced" : "") +
                     (f.diffusion > 0 ? " diffused" : ""));
        ASSERT_EQ(plan.indices.size(), p.indices.size());
        EXPECT_EQ(encoded_codes(plan.indices, p.width, p.height, interlaced),
                  plan.codes);
        if (level == 0) {
          EXPECT_EQ(plan.indices, p.indices);
        }
        // The model the plan keeps agrees with ENCODE_GIF on any bytes.
        const Bytes stream = array_from_picture(plan.indices.data(), p.width,
                                                p.height, interlaced);
        // The array goes out last row first.
        Bytes fed(stream.size());
        for (int y = 0; y < p.height; ++y)
          std::copy_n(&stream[size_t(p.height - 1 - y) * size_t(p.width)],
                      p.width, &fed[size_t(y) * size_t(p.width)]);
        EXPECT_EQ(lzw_code_count(fed.data(), fed.size()), plan.codes);
        clears += plan.codes > 3900;
      }
    }
  }
  EXPECT_GT(clears, 0) << "no picture filled the table";
}

// The search for each code stops past its budget of table entries, so the
// plan's work follows the pixels: within the budget and a scan of 512 per
// pixel, however the table grows. On these pictures the default budget
// never binds (the plan is the unbounded one); a small one costs codes but
// never exactness (greedy, it may even save one).
TEST_F(Lossy, SearchWorkIsBoundedByThePixels) {
  int binds = 0;
  for (Picture& p : pictures()) {
    SCOPED_TRACE(p.name);
    const int64_t pixels = int64_t{p.width} * p.height;
    LossyPlan unbounded;
    for (int64_t budget : {int64_t{1} << 40, kSearchBudget, int64_t{64}}) {
      LossyFrame f = p.frame();
      f.transparent = p.transparent;
      f.search_budget = budget;
      LossyPlan plan = plan_lossy(f, kMaxLossy);
      EXPECT_LE(plan.work, (std::min(budget, kSearchBudget) + 512) * pixels)
          << budget;
      EXPECT_EQ(encoded_codes(plan.indices, p.width, p.height, false),
                plan.codes);
      if (budget == kSearchBudget) {
        EXPECT_EQ(plan.indices, unbounded.indices);
      } else if (budget < kSearchBudget) {
        binds += plan.codes != unbounded.codes;
      } else {
        unbounded = std::move(plan);
      }
    }
  }
  EXPECT_GT(binds, 0) << "a budget of 64 never changed a plan";
}

TEST_F(Lossy, PixelsKeepTheirTransparencyAndStayWithinTheLoss) {
  for (Picture& p : pictures()) {
    LossyFrame f = p.frame();
    f.transparent = p.transparent;
    const LossyPlan plan = plan_lossy(f, 40);
    SCOPED_TRACE(p.name);
    const int entries = int(p.palette.size() / 3);
    int64_t past = 0, changed = 0;
    const double most = lossy_distance(40);
    for (size_t i = 0; i < p.indices.size(); ++i) {
      const bool was_clear = p.transparent && p.indices[i] == *p.transparent;
      const bool is_clear = p.transparent && plan.indices[i] == *p.transparent;
      ASSERT_EQ(was_clear, is_clear) << "pixel " << i;
      ASSERT_LT(plan.indices[i], std::max(entries, int(p.indices[i]) + 1));
      double d = 0;
      for (int k = 0; k < 3; ++k) {
        const double e = double(p.palette[size_t(plan.indices[i]) * 3 + k]) -
                         double(p.palette[size_t(p.indices[i]) * 3 + k]);
        d += e * e;
      }
      // Aiming at an estimate of the picture before colour reduction, a
      // pixel moves at most three times the loss from its own colour, and
      // further only where no index within it lets ENCODE_GIF end the
      // string before: rarely.
      past += std::sqrt(d) > 3 * most;
      changed += plan.indices[i] != p.indices[i];
    }
    EXPECT_EQ(changed, plan.changed);
    EXPECT_LE(past * 100, int64_t(p.indices.size())) << past << " pixels";
  }
}

// Dithering's noise is what costs LZW most. Where two near colours mix at
// random, the estimate of the picture before colour reduction lies
// between them, so that both (and the colour between) are within reach of
// every pixel; aimed at the pixels' own colours instead, none may move.
TEST_F(Lossy, TakesDitherNoiseOut) {
  Picture p;
  p.width = 48;
  p.height = 32;
  p.palette = {100, 100, 100, 105, 105, 105, 110, 110, 110, 0, 0, 0};
  std::mt19937 rng(11);
  Bytes own;
  for (int i = 0; i < p.width * p.height; ++i) {
    p.indices.push_back(rng() % 2 ? 2 : 0);
    own.insert(own.end(), 4, p.indices.back() ? 110 : 100);
    own.back() = 255;
  }
  LossyFrame f = p.frame();
  const LossyPlan plan = plan_lossy(f, 20);  // 6.7 from each pixel
  EXPECT_EQ(encoded_codes(plan.indices, p.width, p.height, false), plan.codes);
  f.target = own.data();
  const LossyPlan kept = plan_lossy(f, 20);
  EXPECT_EQ(kept.indices, p.indices);
  EXPECT_LT(plan.codes * 4, kept.codes * 3);
  for (uint8_t i : plan.indices) ASSERT_LE(i, 2);
}

// Given the picture before colour reduction, a pixel may move up to the
// loss further from it than its own index is; carrying the error on keeps
// an area's colour right on average where no index has it.
TEST_F(Lossy, AimsAtTheTargetAndDiffusesTheError) {
  Picture p;
  p.width = 40;
  p.height = 30;
  p.palette = {0, 0, 0, 100, 100, 100, 156, 156, 156, 255, 255, 255};
  p.indices.assign(size_t(p.width) * p.height, 1);  // all grey 100
  const Bytes target = [&] {
    Bytes t;
    for (size_t i = 0; i < p.indices.size(); ++i)
      t.insert(t.end(), {128, 128, 128, 255});
    return t;
  }();
  LossyFrame f = p.frame();
  f.target = target.data();
  auto mean = [&](const LossyPlan& plan) {
    double sum = 0;
    for (uint8_t i : plan.indices) sum += p.palette[size_t(i) * 3];
    return sum / double(plan.indices.size());
  };
  for (double diffusion : {0.0, 1.0}) {
    f.diffusion = diffusion;
    const LossyPlan plan = plan_lossy(f, 12);
    SCOPED_TRACE(diffusion);
    EXPECT_EQ(encoded_codes(plan.indices, p.width, p.height, false),
              plan.codes);
    for (uint8_t i : plan.indices) ASSERT_TRUE(i == 1 || i == 2);
    if (diffusion == 0) {
      // One grey for the area, the longest strings: the input's own.
      EXPECT_EQ(plan.indices, p.indices);
    } else {
      EXPECT_NEAR(mean(plan), 128, 4);
    }
  }
}

TEST_F(Lossy, MoreLossBuysFewerCodesAtMoreError) {
  for (const Picture& p :
       {grey_photo(200, 150), corpus_images("tk-earth.gif", 1)[0]}) {
    LossyFrame f = p.frame();
    SCOPED_TRACE(p.name);
    int64_t last_codes = plan_lossy(f, 0).codes;
    double last_error = 0;
    for (int level : {80, 140, 200}) {
      const LossyPlan plan = plan_lossy(f, level);
      EXPECT_LT(plan.codes, last_codes) << "level " << level;
      const double error = squared_error(p, plan.indices);
      EXPECT_GT(error, last_error) << "level " << level;
      last_codes = plan.codes;
      last_error = error;
    }
    // At 80 a photo needs far fewer codes than without loss.
    EXPECT_LT(plan_lossy(f, 80).codes * 10, plan_lossy(f, 0).codes * 8);
  }
}

// A frame over a canvas: the transparent index shows what is behind, so
// where the canvas is near the frame's colour the planner may take it, and
// the codes still match ENCODE_GIF's.
TEST_F(Lossy, TransparentIndexShowsTheCanvasBehind) {
  Picture p = grainy_photo(120, 90);
  p.palette.resize(256 * 3, 0);
  const int clear = 255;
  p.transparent = clear;
  // Behind: the frame's own colours, lightly shifted, opaque; the frame
  // itself is drawn in full.
  Bytes behind(p.indices.size() * 4);
  for (size_t i = 0; i < p.indices.size(); ++i) {
    for (int k = 0; k < 3; ++k)
      behind[i * 4 + k] =
          uint8_t(std::min(255, p.palette[size_t(p.indices[i]) * 3 + k] + 3));
    behind[i * 4 + 3] = 255;
  }
  LossyFrame f = p.frame();
  f.transparent = p.transparent;
  f.behind = behind.data();
  const LossyPlan plan = plan_lossy(f, 80);
  EXPECT_EQ(encoded_codes(plan.indices, p.width, p.height, false), plan.codes);
  size_t shown_through = 0;
  for (uint8_t i : plan.indices) shown_through += i == clear;
  // The canvas is nearer than any other colour nearly everywhere, and one
  // index for all of it makes long strings.
  EXPECT_GT(shown_through * 2, plan.indices.size());
  f.behind = nullptr;
  const LossyPlan alone = plan_lossy(f, 80);
  EXPECT_LT(plan.codes, alone.codes);
  for (uint8_t i : alone.indices) ASSERT_NE(i, clear);
}

TEST(LossyModel, CountsTheCodesOfKnownStreams) {
  // No byte: clear and end. One byte: clear, byte, end. Four equal bytes:
  // clear, 65, 258, 65, end. Ten zeros: clear, 0, 258, 259, 260, end.
  const Bytes four(4, 0x41), ten(10, 0);
  const uint8_t one = 0x41;
  EXPECT_EQ(lzw_code_count(nullptr, 0), 2);
  EXPECT_EQ(lzw_code_count(&one, 1), 3);
  EXPECT_EQ(lzw_code_count(four.data(), four.size()), 5);
  EXPECT_EQ(lzw_code_count(ten.data(), ten.size()), 6);
  // A run of one byte: matches of 1, 2, ... 3838 bytes fill the table, the
  // match of 3839 bytes (code 4095) goes out with a clear at the next
  // byte, its 7,370,881st, which starts a match of its own.
  const Bytes run(size_t(3838) * 3839 / 2 + 3839 + 1, 7);
  EXPECT_EQ(lzw_code_count(run.data(), run.size()), 1 + 3838 + 1 + 1 + 1 + 1);
  EXPECT_EQ(lzw_code_count(run.data(), run.size() - 1), 1 + 3838 + 1 + 1);
}

}  // namespace
}  // namespace zoqgif
