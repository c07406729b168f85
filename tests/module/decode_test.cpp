// DECODE_GIF on hand-made and model-made image data: array contents,
// messages and where the unit is left.
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace zgtest {
namespace {

using lzwref::encode_codes;
using lzwref::EncodeOptions;
using lzwref::image_data;
using lzwref::pack;

// Image data of `codes` at the widths a decoder reads them.
Bytes stream(int min_size, const std::vector<int>& codes, int chunk = 255) {
  return image_data(min_size, pack(codes, min_size), chunk);
}

// Position of a case's terminator: the single data sub-block is read whole.
constexpr int64_t kBeforeTerminator = -1;

struct DecodeCase {
  const char* what;
  Bytes unit;
  std::vector<int32_t> dims;
  unsigned char fill;
  Bytes array;  // expected contents after the call
  int64_t position;
  std::vector<Msg> messages;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
  return os << c.what;
}

// The encoder's output for the 2 x 2 array with rows {1, 2}, {3, 4}.
const char* kFour = "08 07 00 07 10 08 20 20 20 00 3b";

std::vector<DecodeCase> decode_cases() {
  return {
      {"codes clear 0 1 2 at 3 bits, 3 1 0 end at 4; first row goes last",
       from_hex("02 04 44 34 01 05 00"),
       {3, 2},
       0xEE,
       from_hex("03 01 00 00 01 02"),
       6,
       {}},
      {"codes 6 7 8 each equal the next free slot",
       from_hex("02 03 84 8f 05 00"),
       {10, 1},
       0xEE,
       Bytes(10, 0),
       5,
       {}},
      {"encoder output read back; terminator and trailer left unread",
       from_hex(kFour),
       {2, 2},
       0xEE,
       from_hex("01 02 03 04"),
       9,
       {}},
      {"one-dimensional array is one row, in stream order",
       from_hex(kFour),
       {4},
       0xEE,
       from_hex("03 04 01 02"),
       9,
       {}},
      {"array one row taller: row 0 untouched, array-not-filled message",
       from_hex("02 04 44 34 01 05 00"),
       {3, 3},
       0xEE,
       from_hex("ee ee ee 03 01 00 00 01 02"),
       6,
       {image_too_small()}},
      {"one whole row more than the array is corrupt",
       from_hex("02 04 44 34 01 05 00"),
       {3, 1},
       0xEE,
       from_hex("00 01 02"),
       6,
       {corrupt()}},
      {"code size 0",
       from_hex("00 02 00 01 00"),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       1,
       {bad_bit_size()}},
      {"code size 1",
       from_hex("01 02 00 01 00"),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       1,
       {bad_bit_size()}},
      {"code size 10",
       from_hex("0a 02 00 01 00"),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       1,
       {bad_bit_size()}},
      {"code size 11",
       from_hex("0b 02 00 01 00"),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       1,
       {bad_bit_size()}},
      {"code size 255",
       from_hex("ff 02 00 01 00"),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       1,
       {bad_bit_size()}},
      {"clear, clear, end stores nothing",
       stream(2, {4, 4, 5}),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       kBeforeTerminator,
       {image_too_small()}},
      {"end code first stores nothing",
       stream(2, {5}),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       kBeforeTerminator,
       {image_too_small()}},
      {"first code after a clear at or above the free slot is pixel 0",
       stream(2, {4, 7, 5}),
       {1, 1},
       0xEE,
       from_hex("00"),
       kBeforeTerminator,
       {}},
      {"code size 9: root 300 stores its low 8 bits",
       stream(9, {512, 300, 513}),
       {1, 1},
       0xEE,
       from_hex("2c"),
       kBeforeTerminator,
       {}},
      {"code above the free slot stops decoding; only that error",
       stream(2, {4, 1, 2, 3, 10, 0, 5}),
       {4, 1},
       0xEE,
       from_hex("01 02 03 ee"),
       kBeforeTerminator,
       {bad_encoding()}},
      // Zero-length sub-block before the end code ends the data there.
      {"zero-length sub-block mid-stream ends the data just past it",
       from_hex("02 02 44 34 00 02 01 05 00"),
       {3, 2},
       0xEE,
       from_hex("03 ee ee 00 01 02"),
       5,
       {image_too_small()}},
      {"terminator instead of the end code, array full: no message",
       from_hex("02 02 44 34 00 3b"),
       {2, 2},
       0xEE,
       from_hex("02 03 00 01"),
       5,
       {}},
      {"zero-length first sub-block",
       from_hex("02 00 3b"),
       {2, 1},
       0xEE,
       from_hex("ee ee"),
       2,
       {image_too_small()}},
      // No leading clear code: the first code starts a table generation.
      {"no leading clear: first code adds no entry",
       stream(2, {0, 1, 2, 3, 1, 0, 5}),
       {3, 2},
       0xEE,
       from_hex("03 01 00 00 01 02"),
       kBeforeTerminator,
       {}},
      {"no leading clear, then codes equal to the free slot",
       stream(2, {0, 6, 7, 8, 5}),
       {10, 1},
       0xEE,
       Bytes(10, 0),
       kBeforeTerminator,
       {}},
  };
}

class DecodeTable : public ModuleTest,
                    public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTable, ArrayMessagesAndPosition) {
  const DecodeCase& c = GetParam();
  Decoded d = decode(c.unit, c.dims, Type::Byte, c.fill);
  EXPECT_EQ(to_hex(d.array), to_hex(c.array));
  EXPECT_EQ(module_messages(d.result), c.messages);
  const bool error = !c.messages.empty() && c.messages.back().action == 2;
  EXPECT_EQ(d.result.ok, !error) << d.result.error();
  EXPECT_EQ(d.position, c.position == kBeforeTerminator
                            ? int64_t(c.unit.size()) - 1
                            : c.position);
  EXPECT_EQ(host.live_temporaries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecodeTable,
                         ::testing::ValuesIn(decode_cases()));

using DecodeTest = ModuleTest;

// Pixels that arrive after the last row is complete are dropped, the array
// keeping exactly the image's rows; a whole extra row is still corrupt.
TEST_F(DecodeTest, SurplusPixelsAreDiscarded) {
  const Bytes pixels = random_bytes(14, 7, 4);
  const Bytes unit = stream(2, encode_codes(pixels, 2));
  struct Shape {
    int32_t width, rows;
    bool corrupt;
  };
  for (const Shape& s :
       {Shape{9, 1, false}, Shape{13, 1, false}, Shape{5, 2, false},
        Shape{6, 2, false}, Shape{7, 1, true}, Shape{4, 2, true}}) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.rows));
    const size_t kept = size_t(s.width) * s.rows;
    Decoded d = decode(unit, {s.width, s.rows}, Type::Byte, 0xEE);
    EXPECT_EQ(d.result.ok, !s.corrupt) << d.result.error();
    EXPECT_EQ(module_messages(d.result),
              s.corrupt ? std::vector<Msg>{corrupt()} : std::vector<Msg>{});
    EXPECT_EQ(to_hex(d.array),
              to_hex(reverse_rows(Bytes(pixels.begin(), pixels.begin() + kept),
                                  s.width)));
  }
}

// Every usable code size, with pixels spread over the whole root range so
// that widths grow to 12 and the table fills and clears.
TEST_F(DecodeTest, EveryCodeSizeFromTwoToNine) {
  for (int size = 2; size <= 9; ++size) {
    SCOPED_TRACE("code size " + std::to_string(size));
    std::vector<int> pixels(64 * 150);
    Bytes seed = random_bytes(pixels.size() * 2, 100 + size);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = (seed[2 * i] | seed[2 * i + 1] << 8) % (1 << size) /
                  (i % 3 == 0 ? 1 : 2);  // some repetition, some noise
    Bytes expected;
    for (int p : pixels) expected.push_back(static_cast<unsigned char>(p));
    const Bytes unit = stream(size, encode_codes(pixels, size));
    Decoded d = decode(unit, {64, 150}, Type::Byte, 0xEE);
    EXPECT_TRUE(d.result.ok) << d.result.error();
    EXPECT_TRUE(module_messages(d.result).empty());
    EXPECT_EQ(d.array, reverse_rows(expected, 64));
    EXPECT_EQ(d.position, int64_t(unit.size()) - 1);
  }
}

// Sub-blocks of every length carry the same codes; the unit stops just past
// the one that holds the end code.
TEST_F(DecodeTest, SubBlockLengthsDoNotMatter) {
  const Bytes pixels = random_bytes(40 * 30, 5, 16);
  const Bytes packed = pack(encode_codes(pixels, 4), 4);
  for (int chunk : {1, 2, 3, 7, 64, 128, 200, 254, 255}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Bytes unit = image_data(4, packed, chunk);
    unit.push_back(0x3B);
    Decoded d = decode(unit, {40, 30});
    EXPECT_TRUE(d.result.ok) << d.result.error();
    EXPECT_EQ(d.array, reverse_rows(pixels, 40));
    EXPECT_EQ(d.position, int64_t(unit.size()) - 2);
  }
}

// Whatever follows the end code's sub-block is left for the caller.
TEST_F(DecodeTest, LeavesLaterSubBlocksUnread) {
  Bytes unit = stream(2, {4, 1, 2, 3, 5});
  unit.pop_back();  // no terminator yet: two more sub-blocks of junk
  const int64_t after = int64_t(unit.size());
  for (unsigned char b : from_hex("02 ff ff 01 ff 00 3b")) unit.push_back(b);
  Decoded d = decode(unit, {3, 1});
  EXPECT_TRUE(d.result.ok) << d.result.error();
  EXPECT_EQ(to_hex(d.array), "01 02 03");
  EXPECT_EQ(d.position, after);
}

// Starts reading where the unit was positioned.
TEST_F(DecodeTest, StartsAtTheUnitsPosition) {
  Bytes unit = from_hex("47 49 46 38 39 61");
  const Bytes data = from_hex("02 04 44 34 01 05 00 3b");
  unit.insert(unit.end(), data.begin(), data.end());
  Decoded d = decode(unit, {3, 2}, Type::Byte, 0, 6);
  EXPECT_TRUE(d.result.ok) << d.result.error();
  EXPECT_EQ(to_hex(d.array), "03 01 00 00 01 02");
  EXPECT_EQ(d.position, 12);
}

// Rows are first dimension times element size bytes; pixels fill element
// bytes in memory order whatever the type.
TEST_F(DecodeTest, WideElementsTakeOnePixelPerByte) {
  struct Shape {
    Type type;
    std::vector<int32_t> dims;
    size_t row;
  };
  for (const Shape& s :
       {Shape{Type::Int, {3, 2}, 6}, Shape{Type::Long, {2, 3}, 8},
        Shape{Type::Double, {5, 2, 2}, 40}, Shape{Type::Float, {7}, 28}}) {
    size_t n = s.row;
    for (size_t i = 1; i < s.dims.size(); ++i) n *= s.dims[i];
    const Bytes pixels = random_bytes(n, unsigned(n), 256);
    Decoded d = decode(stream(8, encode_codes(pixels, 8)), s.dims, s.type);
    EXPECT_TRUE(d.result.ok) << d.result.error();
    EXPECT_EQ(d.array, reverse_rows(pixels, s.row)) << "row of " << s.row;
  }
}

// With the table full the stream goes on at 12 bits without adding entries,
// until the encoder chooses to clear (or never).
TEST_F(DecodeTest, FullTableWithAndWithoutClear) {
  const Bytes pixels = random_bytes(300 * 300, 11, 256);
  for (bool clear_when_full : {true, false}) {
    SCOPED_TRACE(clear_when_full ? "clear when full" : "deferred clear");
    EncodeOptions opts;
    opts.clear_when_full = clear_when_full;
    Decoded d = decode(stream(8, encode_codes(pixels, 8, opts)), {300, 300});
    EXPECT_TRUE(d.result.ok) << d.result.error();
    EXPECT_EQ(d.array, reverse_rows(pixels, 300));
  }
}

// 200000 pixels of one value at code size 2: strings grow by one pixel a
// code, far past the table's small roots.
TEST_F(DecodeTest, LongRunAtCodeSizeTwo) {
  const Bytes pixels(200000, 3);
  Decoded d = decode(stream(2, encode_codes(pixels, 2)), {500, 400});
  EXPECT_TRUE(d.result.ok) << d.result.error();
  EXPECT_EQ(d.array, pixels);
}

// The longest string a stream can define: code 4095 at code size 2 holds
// 4091 pixels, which must fit the decoder's 4096-byte stack. The run below
// defines codes 6 to 4095, each one pixel longer than the last, then sends
// 4095 (and its one-longer successor-in-waiting) again with the table full.
TEST_F(DecodeTest, LongestStringFitsTheStack) {
  std::vector<int> codes{4, 1};
  size_t n = 1;
  for (int c = 6; c <= 4095; ++c) {
    codes.push_back(c);
    n += size_t(c) - 4;
  }
  for (int i = 0; i < 3; ++i) {
    codes.push_back(4095);
    n += 4091;
  }
  codes.push_back(5);
  const Bytes unit = stream(2, codes);
  // The model must agree that each code is as long as claimed.
  lzwref::Unframed u = lzwref::unframe(unit, 1);
  lzwref::Decoded ref = lzwref::decode(u.data, 2);
  ASSERT_TRUE(ref.saw_end) << ref.error;
  ASSERT_EQ(ref.pixels.size(), n);
  Decoded d = decode(unit, {int32_t(n)}, Type::Byte, 0xEE);
  EXPECT_TRUE(d.result.ok) << d.result.error();
  EXPECT_EQ(d.array, Bytes(n, 1));
}

// A code above the free slot deep in a long stream keeps what came before.
TEST_F(DecodeTest, BadCodeMidStreamKeepsEarlierPixels) {
  const Bytes pixels = random_bytes(100 * 20, 3, 4);
  std::vector<int> codes = encode_codes(pixels, 2);
  // Decode the first 50 pixel codes to know the free slot and what they
  // stored, then plant a code two above the free slot.
  std::vector<int> cut(codes.begin(), codes.begin() + 51);
  std::vector<int> ended = cut;
  ended.push_back(5);
  lzwref::Decoded head = lzwref::decode(pack(ended, 2), 2);
  ASSERT_TRUE(head.saw_end) << head.error;
  // Every data code after a clear but the first defines one entry, from
  // slot 6 (clear 4, end 5) on; the table is far from full here.
  int data_codes = 0;
  for (const lzwref::Code& c : head.codes) {
    if (c.value == 4)
      data_codes = 0;
    else if (c.value != 5)
      ++data_codes;
  }
  ASSERT_GT(data_codes, 0);
  const int free_slot = 6 + data_codes - 1;
  ASSERT_LT(free_slot + 1, 4096);
  cut.push_back(free_slot + 1);
  cut.push_back(5);
  Decoded d = decode(stream(2, cut), {100, 20}, Type::Byte, 0xEE);
  EXPECT_FALSE(d.result.ok);
  EXPECT_EQ(module_messages(d.result), std::vector<Msg>{bad_encoding()});
  Bytes expected(100 * 20, 0xEE);
  for (size_t i = 0; i < head.pixels.size(); ++i)
    expected[(19 - i / 100) * 100 + i % 100] = head.pixels[i];
  EXPECT_EQ(d.array, expected);
}

}  // namespace
}  // namespace zgtest
