// ENCODE_GIF: exact bytes for small arrays, agreement with an independent
// greedy LZW, and the code positions where widths change and the table
// fills.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.hpp"

namespace zgtest {
namespace {

using lzwref::Code;

// Codes (with widths) of what ENCODE_GIF wrote, read back by the model.
std::vector<Code> codes_of(const Bytes& unit, Bytes* pixels = nullptr) {
  EXPECT_GE(unit.size(), 3u);
  EXPECT_EQ(unit[0], 8);
  lzwref::Unframed u = lzwref::unframe(unit, 1);
  EXPECT_TRUE(u.terminated);
  EXPECT_EQ(u.end + 1, unit.size());
  EXPECT_EQ(unit.back(), 0x3B);
  lzwref::Decoded d = lzwref::decode(u.data, 8);
  EXPECT_TRUE(d.saw_end) << d.error;
  if (pixels) *pixels = d.pixels;
  return d.codes;
}

struct EncodeCase {
  const char* what;
  Bytes array;
  std::vector<int32_t> dims;
  Type type;
  std::string unit;  // expected, hexadecimal
};

std::ostream& operator<<(std::ostream& os, const EncodeCase& c) {
  return os << c.what;
}

std::vector<EncodeCase> encode_cases() {
  return {
      {"2 x 2 fed last row first: codes 256 3 4 1 2 257",
       from_hex("01 02 03 04"),
       {2, 2},
       Type::Byte,
       "08 07 00 07 10 08 20 20 20 00 3b"},
      {"one pixel: codes 256 65 257",
       from_hex("41"),
       {1, 1},
       Type::Byte,
       "08 04 00 83 04 04 00 3b"},
      {"one-dimensional: one row in address order",
       from_hex("03 04 01 02"),
       {4},
       Type::Byte,
       "08 07 00 07 10 08 20 20 20 00 3b"},
      {"string 258 recorded, never used",
       from_hex("01 02"),
       {2},
       Type::Byte,
       "08 05 00 03 08 08 08 00 3b"},
      {"four 0x41: codes 256 65 258 65 257",
       from_hex("41 41 41 41"),
       {4},
       Type::Byte,
       "08 06 00 83 08 0c 12 10 00 3b"},
      {"ten zeros: codes 256 0 258 259 260 257",
       Bytes(10, 0),
       {10},
       Type::Byte,
       "08 07 00 01 08 1c 48 30 20 00 3b"},
      {"16-bit elements: a row is 6 bytes, bytes 6-11 go first",
       from_hex("00 01 02 03 04 05 06 07 08 09 0a 0b"),
       {3, 2},
       Type::Int,
       to_hex(encoder_output(from_hex("06 07 08 09 0a 0b 00 01 02 03 04 05")))},
      {"bytes 128-255 are pixels, not negative numbers",
       from_hex("ff 80 ff 80 ff 80 fe"),
       {7},
       Type::Byte,
       to_hex(encoder_output(from_hex("ff 80 ff 80 ff 80 fe")))},
  };
}

class EncodeTable : public ModuleTest,
                    public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTable, ExactUnitBytes) {
  const EncodeCase& c = GetParam();
  Encoded e = encode(c.array, c.dims, c.type);
  EXPECT_TRUE(e.result.ok) << e.result.error();
  EXPECT_TRUE(e.result.messages.empty());
  EXPECT_EQ(to_hex(e.unit), c.unit);
  EXPECT_EQ(host.live_temporaries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Vectors, EncodeTable,
                         ::testing::ValuesIn(encode_cases()));

using EncodeTest = ModuleTest;

// An array descriptor with no bytes still gets a whole, empty stream.
TEST_F(EncodeTest, EmptyArrayWritesClearAndEnd) {
  ZOQ_Array arr{};
  arr.elt_size = 1;
  arr.n_dims = 1;
  unsigned char none = 0;
  arr.data = &none;
  ZOQ_Variable v{};
  v.type = ZOQ_TYP_BYTE;
  v.flags = ZOQ_V_ARR;
  v.value.arr = &arr;
  const int unit = host.open_memory({}, zoqhost::UnitMode::Write);
  zoqhost::VarPtr u = host.unit_var(unit);
  zoqhost::CallResult r = host.call("ENCODE_GIF", {u->get(), &v});
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_EQ(to_hex(host.memory(unit)), "08 03 00 03 02 00 3b");
}

// Bit for bit what an independent greedy LZW with the same clear policy
// writes, for rasters of many shapes and kinds.
TEST_F(EncodeTest, AgreesWithIndependentEncoder) {
  struct Raster {
    const char* what;
    std::vector<int32_t> dims;
    Bytes bytes;
  };
  std::vector<Raster> rasters;
  rasters.push_back({"noise", {300, 200}, random_bytes(60000, 1)});
  rasters.push_back({"few colours", {640, 480}, random_bytes(640 * 480, 2, 3)});
  Bytes gradient(256 * 256);
  for (size_t i = 0; i < gradient.size(); ++i)
    gradient[i] = static_cast<unsigned char>((i % 256 + i / 256) / 2);
  rasters.push_back({"gradient", {256, 256}, gradient});
  Bytes stripes(1000 * 50);
  for (size_t i = 0; i < stripes.size(); ++i)
    stripes[i] = static_cast<unsigned char>((i / 7) % 5 * 50);
  rasters.push_back({"stripes", {1000, 50}, stripes});
  rasters.push_back({"one column", {1, 5000}, random_bytes(5000, 3, 8)});
  rasters.push_back({"one long row", {70000}, random_bytes(70000, 4, 2)});
  for (const Raster& r : rasters) {
    SCOPED_TRACE(r.what);
    Encoded e = encode(r.bytes, r.dims);
    EXPECT_TRUE(e.result.ok) << e.result.error();
    const Bytes fed = reverse_rows(r.bytes, r.dims[0]);
    EXPECT_EQ(e.unit, encoder_output(fed));
    Bytes back;
    codes_of(e.unit, &back);
    EXPECT_EQ(back, fed);
  }
}

// Until the table is full each code sent records one string, so the n-th
// code after a clear goes out with free_code at 257 + n: 9 bits up to
// n = 255, then 10, 11 from 768 and 12 from 1792.
TEST_F(EncodeTest, WidthsGrowAtFiveTwelveTenTwentyFourAndTwentyFortyEight) {
  const Bytes pixels = random_bytes(50000, 9);
  Encoded e = encode(pixels, {int32_t(pixels.size())});
  std::vector<Code> codes = codes_of(e.unit);
  ASSERT_GT(codes.size(), 3841u + 1792u);
  // Two generations: from the first clear, and from the table-full clear.
  for (size_t base : {size_t{0}, size_t{3840}}) {
    SCOPED_TRACE("generation at code " + std::to_string(base));
    EXPECT_EQ(codes[base].value, 256);
    EXPECT_EQ(codes[base + 1].width, 9);
    EXPECT_EQ(codes[base + 255].width, 9);
    EXPECT_EQ(codes[base + 256].width, 10);
    EXPECT_EQ(codes[base + 767].width, 10);
    EXPECT_EQ(codes[base + 768].width, 11);
    EXPECT_EQ(codes[base + 1791].width, 11);
    EXPECT_EQ(codes[base + 1792].width, 12);
  }
  // Table full: match at 12 bits, then the clear at 12 bits, then 9 bits.
  for (size_t i = 1; i < 3840; ++i) ASSERT_NE(codes[i].value, 256) << i;
  EXPECT_EQ(codes[3839].width, 12);
  EXPECT_EQ(codes[3840].width, 12);
  EXPECT_EQ(codes[3841].width, 9);
}

// The byte that records string 511 is the last one: the match goes out at
// 9 bits, the end code at 10.
TEST_F(EncodeTest, EndCodeWidensAfterStringFiveEleven) {
  Bytes pixels;
  for (int i = 0; i < 255; ++i) pixels.push_back(static_cast<unsigned char>(i));
  Encoded e = encode(pixels, {255});
  std::vector<Code> codes = codes_of(e.unit);
  ASSERT_EQ(codes.size(), 257u);
  EXPECT_EQ(codes[255].value, 254);
  EXPECT_EQ(codes[255].width, 9);
  EXPECT_EQ(codes[256].value, 257);
  EXPECT_EQ(codes[256].width, 10);
}

// A run of one value: codes 258.. each one byte longer. Code 4095 (3839
// bytes) completes the table at byte 7,370,880; byte 7,370,881 sends 4095
// and the clear, both at 12 bits.
TEST_F(EncodeTest, LongRunFillsTheTable) {
  for (size_t n : {size_t{7370880}, size_t{7370881}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    Encoded e = encode(Bytes(n, 7), {int32_t(n)});
    Bytes back;
    std::vector<Code> codes = codes_of(e.unit, &back);
    EXPECT_EQ(back.size(), n);
    std::vector<int> expected{256, 7};
    for (int c = 258; c <= 4095; ++c) expected.push_back(c);
    if (n == 7370881) {
      expected.push_back(256);
      expected.push_back(7);
    }
    expected.push_back(257);
    std::vector<int> got;
    for (const Code& c : codes) got.push_back(c.value);
    ASSERT_EQ(got, expected);
    EXPECT_EQ(codes[3839].value, 4095);
    EXPECT_EQ(codes[3839].width, 12);
    if (n == 7370881) {
      EXPECT_EQ(codes[3840].width, 12);  // the clear
      EXPECT_EQ(codes[3841].width, 9);
    }
  }
}

// A greedy LZW fed one byte at a time, to steer the encoder's state.
class Greedy {
 public:
  // True when the byte ended a match (a code went out).
  bool feed(int p) {
    if (match_ < 0) {
      match_ = p;
      return false;
    }
    auto it = dict_.find({match_, p});
    if (it != dict_.end()) {
      match_ = it->second;
      return false;
    }
    std::vector<int> s = string_of(match_);
    s.push_back(p);
    strings_.push_back(s);
    dict_[{match_, p}] = next_++;
    match_ = p;
    return true;
  }
  int match() const { return match_; }
  int next() const { return next_; }
  bool has(int prefix, int p) const { return dict_.count({prefix, p}) != 0; }
  std::vector<int> string_of(int code) const {
    if (code < 256) return {code};
    return strings_[code - 258];
  }

 private:
  std::map<std::pair<int, int>, int> dict_;
  std::vector<std::vector<int>> strings_;
  int next_ = 258;
  int match_ = -1;
};

// Makes the match `code` by first ending a match on the string's first byte.
void steer_to(Greedy& g, Bytes& out, int code) {
  const std::vector<int> s = g.string_of(code);
  for (;;) {
    out.push_back(static_cast<unsigned char>(s[0]));
    if (g.feed(s[0])) break;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    out.push_back(static_cast<unsigned char>(s[i]));
    g.feed(s[i]);
  }
  ASSERT_EQ(g.match(), code);
}

// Primary slot 0 taken by another string: the probe walks down from 5002.
// pixel * 16 + match is 5003 for (923, 255) and 0 for (0, 0); each case
// stores one of them in slot 0 and then records and finds the other.
TEST_F(EncodeTest, PrimarySlotZeroProbesDownward) {
  for (bool zeros_first : {true, false}) {
    SCOPED_TRACE(zeros_first ? "(0,0) holds slot 0" : "(923,255) holds slot 0");
    Greedy g;
    Bytes in;
    auto put = [&](int p) {
      in.push_back(static_cast<unsigned char>(p));
      g.feed(p);
    };
    if (zeros_first) {
      for (int i = 0; i < 2; ++i) put(0);  // records (0,0) = 258 in slot 0
    }
    Bytes noise = random_bytes(4000, zeros_first ? 21 : 22, 255);
    for (size_t i = 0; g.next() <= 923; ++i) put(noise[i] + 1);  // no zeros
    ASSERT_FALSE(g.has(923, 255));
    steer_to(g, in, 923);
    put(255);  // records (923, 255)
    const int code = g.next() - 1;
    if (!zeros_first) {
      steer_to(g, in, 0);
      for (int i = 0; i < 3; ++i) put(0);  // records (0,0), then finds it
    }
    steer_to(g, in, 923);
    put(255);  // finds (923, 255)
    put(1);    // and sends its code
    Encoded e = encode(in, {int32_t(in.size())});
    EXPECT_EQ(e.unit, encoder_output(in));
    std::vector<int> sent;
    for (const Code& c : codes_of(e.unit)) sent.push_back(c.value);
    EXPECT_NE(std::find(sent.begin(), sent.end(), code), sent.end());
  }
}

}  // namespace
}  // namespace zgtest
