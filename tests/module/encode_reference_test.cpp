// ENCODE_GIF against the reference encoder its string table was reshaped
// from: byte-identical unit output on arrays of every kind the faster paths
// treat differently (runs, noise, long matches, few colours), across table
// generations, width changes, row lengths and element sizes.
#include <random>
#include <string>
#include <vector>

#include "encode_model.hpp"
#include "module_fixture.hpp"

namespace zgtest {
namespace {

// Runs of values below `limit`, mostly short, some thousands long, a few
// tens of thousands.
Bytes runs(size_t n, unsigned seed, int limit) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> value(0, limit - 1);
  std::geometric_distribution<size_t> shortish(0.2);
  std::uniform_int_distribution<int> kind(0, 99);
  Bytes out;
  while (out.size() < n) {
    const int k = kind(gen);
    size_t len = 1 + shortish(gen);
    if (k >= 90) len = 100 + gen() % 4000;
    if (k >= 98) len = 10000 + gen() % 40000;
    out.insert(out.end(), std::min(len, n - out.size()),
               static_cast<unsigned char>(value(gen)));
  }
  return out;
}

// A grey ramp with a little noise, as a dithered gradient has.
Bytes gradient(size_t width, size_t height, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(width * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      out[y * width + x] = static_cast<unsigned char>(
          (x * 255 / width + (gen() % 8 == 0)) & 0xFF);
  return out;
}

// A screen: a flat background, boxes and lines of other colours, a few
// noisy "text" patches.
Bytes screen(size_t width, size_t height, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(width * height, 15);
  for (int b = 0; b < 40; ++b) {
    const size_t x0 = gen() % width, y0 = gen() % height;
    const size_t w = 1 + gen() % (width / 3), h = 1 + gen() % (height / 3);
    const unsigned char c = gen() % 16;
    const bool text = gen() % 3 == 0;
    for (size_t y = y0; y < std::min(height, y0 + h); ++y)
      for (size_t x = x0; x < std::min(width, x0 + w); ++x)
        out[y * width + x] = text && gen() % 2 ? 0 : c;
  }
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Raster {
  std::string what;
  std::vector<int32_t> dims;
  Type type;
  Bytes bytes;
};

class EncodeReference : public ModuleTest {
 protected:
  void expect_same(const Raster& r, size_t row_bytes) {
    SCOPED_TRACE(r.what);
    Encoded e = encode(r.bytes, r.dims, r.type);
    ASSERT_TRUE(e.result.ok) << e.result.error();
    const std::vector<uint8_t> want = zoqref::model_encode(
        r.bytes.data(), int64_t(r.bytes.size()), int64_t(row_bytes));
    ASSERT_EQ(e.unit.size(), want.size());
    size_t diff = 0;
    while (diff < want.size() && e.unit[diff] == want[diff]) ++diff;
    EXPECT_EQ(diff, want.size()) << "first differing unit byte";
    EXPECT_EQ(host.live_temporaries(), 0u);
  }
};

TEST_F(EncodeReference, SameBytesOnEveryKindOfRaster) {
  std::vector<Raster> rasters = {
      {"noise", {512, 300}, Type::Byte, random_bytes(512 * 300, 31)},
      {"few colours", {640, 480}, Type::Byte, random_bytes(640 * 480, 32, 3)},
      {"two colours", {333, 333}, Type::Byte, random_bytes(333 * 333, 33, 2)},
      {"runs of 256 values", {1000, 600}, Type::Byte, runs(600000, 34, 256)},
      {"runs of 3 values", {777, 500}, Type::Byte, runs(777 * 500, 35, 3)},
      {"gradient", {1024, 300}, Type::Byte, gradient(1024, 300, 36)},
      {"screen", {960, 540}, Type::Byte, screen(960, 540, 37)},
      {"flat", {2000, 1000}, Type::Byte, Bytes(2000 * 1000, 200)},
      {"runs in one column", {1, 200000}, Type::Byte, runs(200000, 38, 6)},
      {"runs in one long row", {300000}, Type::Byte, runs(300000, 39, 40)},
      {"runs, 16-bit elements", {301, 400}, Type::Int, runs(602 * 400, 40, 9)},
      {"runs, 64-bit elements",
       {50, 999},
       Type::Double,
       runs(400 * 999, 41, 5)},
      // Rows go bottom first, so these are fed in the order named. Long
      // strings make the next generation a trie; a few colours at random
      // then give its codes several children to find and reorder.
      {"flat, then few colours",
       {800, 500},
       Type::Byte,
       concat(random_bytes(200000, 43, 6), Bytes(200000, 3))},
      {"flat, then noise",
       {800, 500},
       Type::Byte,
       concat(random_bytes(200000, 44), Bytes(200000, 3))},
      {"noise, then flat",
       {800, 500},
       Type::Byte,
       concat(Bytes(200000, 3), random_bytes(200000, 45))},
      // The first generation is a trie until its sibling walks show short
      // strings; the hash that takes over is filled from bytes fed many
      // rows before.
      {"runs of 3 values, then noise, rows of 7",
       {7, 30000},
       Type::Byte,
       concat(random_bytes(105000, 46), runs(105000, 47, 3))},
      {"one pixel", {1, 1}, Type::Byte, Bytes(1, 77)},
      {"noise, 32-bit elements",
       {77, 300},
       Type::Float,
       random_bytes(308 * 300, 42, 20)},
  };
  for (const Raster& r : rasters) {
    size_t row = size_t(r.dims[0]) * size_t(zoqhost::type_size(r.type));
    expect_same(r, row);
  }
}

// A run of one value fills the table with its strings at byte 7,370,880
// and clears at the next; the clears and width changes then fall at every
// position a run can put them, here with another value between the runs.
TEST_F(EncodeReference, SameBytesAroundTheTableFullClearInARun) {
  for (size_t n : {size_t{7370879}, size_t{7370880}, size_t{7370881},
                   size_t{7370882}, size_t{7400000}}) {
    expect_same(
        {"run of " + std::to_string(n), {int32_t(n)}, Type::Byte, Bytes(n, 7)},
        n);
  }
  Bytes two_runs(3000000, 1);
  two_runs.insert(two_runs.end(), 5000000, 2);
  two_runs[2999999] = 9;
  expect_same({"two runs", {int32_t(two_runs.size())}, Type::Byte, two_runs},
              two_runs.size());
  for (unsigned seed = 50; seed < 60; ++seed) {
    Bytes b = runs(400000, seed, 2 + seed % 5);
    expect_same(
        {"runs, seed " + std::to_string(seed), {1000, 400}, Type::Byte, b},
        1000);
  }
}

// Runs cross rows and a row can end inside any string: every row length
// from 1 to 70 and some wide ones, over the same bytes.
TEST_F(EncodeReference, SameBytesForEveryRowLength) {
  Bytes base = runs(20000, 61, 4);
  const Bytes noise = random_bytes(6000, 62);
  base.insert(base.end(), noise.begin(), noise.end());
  std::vector<size_t> widths;
  for (size_t w = 1; w <= 70; ++w) widths.push_back(w);
  for (size_t w : {255, 256, 257, 1000, 4095, 4097, 13000}) widths.push_back(w);
  for (size_t w : widths) {
    const size_t rows = base.size() / w;
    Bytes b(base.begin(), base.begin() + rows * w);
    expect_same({"rows of " + std::to_string(w),
                 {int32_t(w), int32_t(rows)},
                 Type::Byte,
                 b},
                w);
  }
}

}  // namespace
}  // namespace zgtest
