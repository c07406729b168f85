// A host with zoq_gif.so loaded, arrays fenced by guard bytes, and the
// calls the fault and malformed-input tests make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lzw_model.hpp"
#include "zoqhost.hpp"

namespace zfault {

using lzwref::Bytes;
using zoqhost::Type;

constexpr uint8_t kFill = 0xEE;

// An array over memory this test owns, with guard bytes on both sides, so
// that a write outside the array shows.
class GuardedArray {
 public:
  GuardedArray(zoqhost::Host& host, Type type, const std::vector<int32_t>& dims,
               uint8_t fill = kFill);
  ZOQ_VPTR get() { return var_->get(); }
  uint8_t* data() { return buffer_.data() + kGuard; }
  size_t size() const { return bytes_; }
  Bytes contents() const;
  // True while every guard byte still holds its pattern.
  bool guards_intact() const;

 private:
  static constexpr size_t kGuard = 256;
  static constexpr uint8_t kGuardByte = 0xC3;
  size_t bytes_;
  Bytes buffer_;
  zoqhost::VarPtr var_;
};

// One message as the host showed it: block, name, action and text.
struct Shown {
  std::string block;
  std::string name;
  int action;
  std::string text;
};
std::vector<Shown> shown(const zoqhost::CallResult& r);

struct DecodeRun {
  zoqhost::CallResult result;
  Bytes array;
  int64_t position = 0;
  bool guards_intact = false;
};

struct EncodeRun {
  zoqhost::CallResult result;
  Bytes unit;  // the unit's whole contents afterwards
  bool array_unchanged = false;
  bool guards_intact = false;
};

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Whatever a test did, the module broke no rule of the host and left no
  // temporary behind.
  void TearDown() override;
  // DECODE_GIF of `unit` into a guarded array of `dims` filled with kFill.
  DecodeRun decode(const Bytes& unit, const std::vector<int32_t>& dims,
                   Type type = Type::Byte);
  // ENCODE_GIF of `pixels` (the array's bytes in memory order) onto a write
  // unit that already holds `prefix`.
  EncodeRun encode(const Bytes& pixels, const std::vector<int32_t>& dims,
                   Type type = Type::Byte, const Bytes& prefix = {});

  zoqhost::Host host;
};

// A whole image-data section for `pixels`: code size byte, the greedy codes
// in sub-blocks of `chunk` bytes, terminator.
Bytes image_stream(const Bytes& pixels, int min_size, int chunk = 255);

// The rows of a raster of `width`-byte rows in reverse order.
Bytes reverse_rows(const Bytes& raster, size_t width);

}  // namespace zfault
