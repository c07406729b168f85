// DECODE_GIF of the same streams into arrays of many row lengths. Narrow
// rows (under 16 bytes) and wide ones are decoded by different loops, and
// strings cross rows, repeat themselves (a code equal to the next free
// slot) and fill the table; every result must match the independent model.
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
  return {
      {"noise, the table full and cleared", 8, encode_codes(noise, 8)},
      {"noise, the table full and kept", 8, encode_codes(noise, 8, deferred)},
      {"runs up to 300 at code size 4", 4,
       encode_codes(runs(20000, 1, 16, 300), 4)},
      {"one value at code size 2", 2, encode_codes(Bytes(30000, 3), 2)},
      {"runs then speckle at code size 7", 7, encode_codes(mixed, 7)},
  };
}

struct Shape {
  Type type;
  int32_t first_dim;
  size_t row_bytes() const {
    return size_t(first_dim) * size_t(zoqhost::type_size(type));
  }
};

// Rows of 1 to 15 bytes and of 16 and more, some odd, some of wide
// elements.
const Shape kShapes[] = {
    {Type::Byte, 1},   {Type::Byte, 2},    {Type::Byte, 3},    {Type::Byte, 15},
    {Type::Int, 3},    {Type::Long, 3},    {Type::Byte, 16},   {Type::Byte, 17},
    {Type::Int, 8},    {Type::Double, 3},  {Type::Byte, 31},   {Type::Byte, 33},
    {Type::Byte, 255}, {Type::Float, 257}, {Type::Byte, 5000},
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

// A stream may stop after any code: whatever follows is never seen, so the
// array must hold exactly the pixels of the codes before it, and the bytes
// past them keep their old value, in both loops.
TEST_F(DecodeShapes, StreamEndingAfterAnyCode) {
  Bytes picture = runs(1500, 9, 64, 60);
  const Bytes speckle = random_bytes(700, 10, 64);
  picture.insert(picture.end(), speckle.begin(), speckle.end());
  const std::vector<int> codes = encode_codes(picture, 6);
  const Shape shapes[] = {{Type::Byte, 3},
                          {Type::Byte, 16},
                          {Type::Int, 23},
                          {Type::Byte, 64},
                          {Type::Byte, int32_t(picture.size())}};
  for (size_t cut = 1; cut < codes.size(); ++cut) {
    Stream s{"cut", 6, std::vector<int>(codes.begin(), codes.begin() + cut)};
    s.codes.push_back(codes.back());
    const Bytes pixels = model_pixels(s);
    const Bytes unit = image_data(6, pack(s.codes, 6));
    for (const Shape& shape : shapes) {
      SCOPED_TRACE("after code " + std::to_string(cut) + ", rows of " +
                   std::to_string(shape.row_bytes()));
      const size_t rows = picture.size() / shape.row_bytes() + 1;
      Decoded d =
          decode(unit, {shape.first_dim, int32_t(rows)}, shape.type, kFill);
      const Expected e = expected(pixels, shape.row_bytes(), rows);
      ASSERT_EQ(module_messages(d.result), e.messages);
      ASSERT_EQ(d.array, e.array);
    }
  }
}

}  // namespace
}  // namespace zgtest
