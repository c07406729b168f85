// DECODE_GIF of the same streams into arrays of many row lengths. Narrow
// rows (under 8 bytes) and wide ones are decoded by different loops, and
// strings cross rows, repeat themselves (a code equal to the next free
// slot) and fill the table; every result must match the independent model.
#include <algorithm>
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace zgtest {
namespace {

using lzwref::encode_codes;
using lzwref::EncodeOptions;
using lzwref::image_data;
using lzwref::pack;

constexpr unsigned char kFill = 0xEE;

struct Stream {
  std::string what;
  int min_size;
  std::vector<int> codes;  // clear first, end last
};

// The pixels a stream stands for, by the model.
Bytes model_pixels(const Stream& s) {
  lzwref::Decoded d = lzwref::decode(pack(s.codes, s.min_size), s.min_size);
  EXPECT_TRUE(d.saw_end) << d.error;
  return d.pixels;
}

// Runs of random lengths (up to `longest`) of random values below `limit`:
// long strings, repeats of the string just made, and strings that cross any
// row boundary.
Bytes runs(size_t n, unsigned seed, int limit, int longest) {
  const Bytes values = random_bytes(n, seed, limit);
  const Bytes lengths = random_bytes(n, seed + 1, 256);
  Bytes out;
  for (size_t i = 0; out.size() < n; ++i) {
    const size_t len = 1 + lengths[i] * size_t(longest) / 256;
    out.insert(out.end(), std::min(len, n - out.size()), values[i]);
  }
  return out;
}

std::vector<Stream> streams() {
  EncodeOptions deferred;
  deferred.clear_when_full = false;
  const Bytes noise = random_bytes(150 * 120, 21, 256);
  Bytes mixed = runs(9000, 5, 128, 40);
  const Bytes speckle = random_bytes(9000, 6, 128);
  mixed.insert(mixed.end(), speckle.begin(), speckle.end());
  std::vector<Stream> out = {
      {"noise, the table full and cleared", 8, encode_codes(noise, 8)},
      {"noise, the table full and kept", 8, encode_codes(noise, 8, deferred)},
      {"runs up to 300 at code size 4", 4,
       encode_codes(runs(20000, 1, 16, 300), 4)},
      {"one value at code size 2", 2, encode_codes(Bytes(30000, 3), 2)},
      {"runs then speckle at code size 7", 7, encode_codes(mixed, 7)},
  };
  // Each code size has a decoding loop of its own: runs and speckle of
  // every value the size allows, at each of them.
  for (int size = 2; size <= 9; ++size) {
    const int limit = std::min(1 << size, 256);
    Bytes picture = runs(6000, 30 + size, limit, 24);
    const Bytes speckle = random_bytes(6000, 40 + size, limit);
    picture.insert(picture.end(), speckle.begin(), speckle.end());
    out.push_back({"runs then speckle at code size " + std::to_string(size),
                   size, encode_codes(picture, size)});
  }
  return out;
}

struct Shape {
  Type type;
  int32_t first_dim;
  size_t row_bytes() const {
    return size_t(first_dim) * size_t(zoqhost::type_size(type));
  }
};

// Rows of 1 to 15 bytes and of 16 and more, some odd, some of wide
// elements; 7 and 8 bytes lie on either side of where the decoders change.
const Shape kShapes[] = {
    {Type::Byte, 1},    {Type::Byte, 2},  {Type::Byte, 3},   {Type::Byte, 7},
    {Type::Byte, 8},    {Type::Byte, 15}, {Type::Int, 3},    {Type::Long, 3},
    {Type::Byte, 16},   {Type::Byte, 17}, {Type::Int, 8},    {Type::Double, 3},
    {Type::Byte, 31},   {Type::Byte, 33}, {Type::Byte, 255}, {Type::Float, 257},
    {Type::Byte, 5000},
};

// What the array must hold after decoding `pixels` into `rows` rows of
// `row_bytes`, and the message that goes with it.
struct Expected {
  Bytes array;
  std::vector<Msg> messages;
};

Expected expected(const Bytes& pixels, size_t row_bytes, size_t rows) {
  Expected e{Bytes(row_bytes * rows, kFill), {}};
  const size_t kept = std::min(pixels.size(), e.array.size());
  for (size_t i = 0; i < kept; ++i)
    e.array[(rows - 1 - i / row_bytes) * row_bytes + i % row_bytes] = pixels[i];
  if (pixels.size() >= (rows + 1) * row_bytes)
    e.messages = {corrupt()};
  else if (pixels.size() < e.array.size())
    e.messages = {image_too_small()};
  return e;
}

using DecodeShapes = ModuleTest;

// Each stream into each row length, with the rows the picture needs, one
// short of that (surplus pixels; a whole surplus row is corrupt) and one
// more (the array not filled).
TEST_F(DecodeShapes, SameStreamsIntoEveryRowLength) {
  for (const Stream& s : streams()) {
    const Bytes pixels = model_pixels(s);
    const Bytes unit = image_data(s.min_size, pack(s.codes, s.min_size));
    for (const Shape& shape : kShapes) {
      const size_t fit =
          (pixels.size() + shape.row_bytes() - 1) / shape.row_bytes();
      for (size_t rows : {fit - 1, fit, fit + 1}) {
        if (rows == 0) continue;
        SCOPED_TRACE(s.what + ", rows of " + std::to_string(shape.row_bytes()) +
                     " bytes, " + std::to_string(rows) + " rows");
        std::vector<int32_t> dims{shape.first_dim};
        if (rows > 1) dims.push_back(int32_t(rows));
        Decoded d = decode(unit, dims, shape.type, kFill);
        const Expected e = expected(pixels, shape.row_bytes(), rows);
        ASSERT_EQ(module_messages(d.result), e.messages);
        ASSERT_EQ(d.array, e.array);
        if (e.messages.empty() || e.messages[0].action == 0) {
          EXPECT_EQ(d.position, int64_t(unit.size()) - 1);
        }
        EXPECT_EQ(host.live_temporaries(), 0u);
      }
    }
  }
}

// How a stream can stop after a code: its end code, a zero-length
// sub-block, a code above the next free entry, or the unit's end (the host's
// read fails and never returns).
enum class Stop { EndCode, Terminator, BadCode, UnitEnd };

struct StopCase {
  const char* what;
  Stop stop;
};

// The next free entry after `codes` (a clear first): each code after the
// generation's first adds one, up to 4096. 0 while the code after a clear is
// still to come, when no code is out of range.
int next_free(const std::vector<int>& codes, int min_size) {
  const int clear = 1 << min_size;
  int added = -1;
  for (int c : codes) added = c == clear ? -1 : added + 1;
  return added < 0 ? 0 : std::min(clear + 2 + added, 4096);
}

// A stream may stop after any code: whatever would follow is never seen, so
// the array must hold exactly the pixels of the codes before it and the
// bytes past them keep their old value, however it stops and in both loops.
TEST_F(DecodeShapes, StreamStoppingAfterAnyCode) {
  Bytes picture = runs(1500, 9, 64, 60);
  const Bytes speckle = random_bytes(700, 10, 64);
  picture.insert(picture.end(), speckle.begin(), speckle.end());
  const std::vector<int> codes = encode_codes(picture, 6);
  const int end_code = (1 << 6) + 1;
  const Shape shapes[] = {{Type::Byte, 3},
                          {Type::Byte, 16},
                          {Type::Int, 23},
                          {Type::Byte, 64},
                          {Type::Byte, int32_t(picture.size())}};
  const StopCase stops[] = {{"end code", Stop::EndCode},
                            {"zero-length sub-block", Stop::Terminator},
                            {"code above the next free entry", Stop::BadCode},
                            {"end of the unit", Stop::UnitEnd}};
  for (size_t cut = 1; cut < codes.size(); ++cut) {
    const std::vector<int> head(codes.begin(), codes.begin() + cut);
    std::vector<int> ended = head;
    ended.push_back(end_code);
    const lzwref::Decoded model = lzwref::decode(pack(ended, 6), 6);
    ASSERT_TRUE(model.saw_end) << model.error;
    const int width = model.codes.back().width;
    const int next = next_free(head, 6);
    for (const StopCase& stop : stops) {
      Bytes unit;
      Bytes pixels = model.pixels;
      int64_t position = 0;
      switch (stop.stop) {
        case Stop::EndCode:
          unit = image_data(6, pack(ended, 6));
          position = int64_t(unit.size()) - 1;
          break;
        case Stop::BadCode: {
          // No code of this width is out of range right after a clear or
          // when the next free entry is the width's last.
          if (next == 0 || next + 1 >= (1 << width)) continue;
          std::vector<int> bad = head;
          bad.push_back(next + 1);  // its last bits in the last sub-block
          unit = image_data(6, pack(bad, 6));
          position = int64_t(unit.size()) - 1;
          break;
        }
        case Stop::Terminator:
        case Stop::UnitEnd: {
          // The last byte's spare bits may hold one more code (of zeros);
          // the model reads the same bits.
          const Bytes data = pack(head, 6);
          pixels = lzwref::decode(data, 6).pixels;
          unit = image_data(6, data);
          if (stop.stop == Stop::UnitEnd) unit.pop_back();
          position = int64_t(unit.size());
          break;
        }
      }
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::string(stop.what) + " after code " +
                     std::to_string(cut) + ", rows of " +
                     std::to_string(shape.row_bytes()));
        const size_t rows = picture.size() / shape.row_bytes() + 1;
        Decoded d =
            decode(unit, {shape.first_dim, int32_t(rows)}, shape.type, kFill);
        Expected e = expected(pixels, shape.row_bytes(), rows);
        if (stop.stop == Stop::BadCode) e.messages = {bad_encoding()};
        if (stop.stop == Stop::UnitEnd) {
          e.messages.clear();
          ASSERT_FALSE(d.result.ok);
          ASSERT_NE(d.result.error().find("End of file"), std::string::npos)
              << d.result.error();
        }
        ASSERT_EQ(module_messages(d.result), e.messages);
        ASSERT_EQ(d.array, e.array);
        EXPECT_EQ(d.position, position);
      }
    }
  }
}

}  // namespace
}  // namespace zgtest
