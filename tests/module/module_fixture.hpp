// Loads zoq_gif.so into a fresh stand-in host for each test and runs
// DECODE_GIF / ENCODE_GIF on memory units.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lzw_model.hpp"
#include "zoqhost.hpp"

namespace zgtest {

using lzwref::Bytes;
using zoqhost::Type;

// "02 04 44" -> {0x02, 0x04, 0x44}
Bytes from_hex(const std::string& text);
std::string to_hex(const Bytes& bytes);

// A message as a test expects it.
struct Msg {
  int code;
  int action;
  std::string text;  // as the host shows it
};
std::ostream& operator<<(std::ostream& os, const Msg& m);
bool operator==(const Msg& a, const Msg& b);
std::vector<Msg> module_messages(const zoqhost::CallResult& r);

// The module's messages as the host shows them.
Msg corrupt(const char* routine = "DECODE_GIF");
Msg bad_bit_size();
Msg bad_encoding();
Msg image_too_small();

struct Decoded {
  zoqhost::CallResult result;
  Bytes array;           // the array's bytes after the call
  int64_t position = 0;  // the unit's position after the call
};

struct Encoded {
  zoqhost::CallResult result;
  Bytes unit;  // everything the call wrote
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Whatever a test did, the module broke no rule of the host and left no
  // temporary behind.
  void TearDown() override;

  // DECODE_GIF of `unit_bytes` (read from `start`) into a new array of
  // `dims` whose bytes are all `fill` beforehand.
  Decoded decode(const Bytes& unit_bytes, const std::vector<int32_t>& dims,
                 Type type = Type::Byte, unsigned char fill = 0,
                 int64_t start = 0);
  // ENCODE_GIF of an array of `dims` holding `array_bytes` in memory order.
  Encoded encode(const Bytes& array_bytes, const std::vector<int32_t>& dims,
                 Type type = Type::Byte);

  zoqhost::Host host;
};

// What ENCODE_GIF must write when it feeds `pixels` in this order: code
// size 8, the greedy codes (clearing when the table is full) in 255-byte
// sub-blocks, the terminator and the trailer.
Bytes encoder_output(const Bytes& pixels);

// Deterministic pseudo-random bytes below `limit`.
Bytes random_bytes(size_t n, unsigned seed, int limit = 256);

// The rows of a `width`-byte-wide raster in reverse order.
Bytes reverse_rows(const Bytes& raster, size_t width);

}  // namespace zgtest
