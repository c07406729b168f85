// ENCODE_GIF against the reference encoder it was reshaped from: whatever
// the array, the unit must receive the same bytes. The first three input
// bytes choose the shape, the element type, the strict host's scratch
// controls and how the rest becomes pixels: as they stand, as runs (count,
// value pairs, so that short inputs reach long runs and the table-full
// clear), repeated, or runs repeated.
#include <algorithm>
#include <cstring>
#include <vector>

#include "encode_model.hpp"
#include "fuzz_support.hpp"

namespace {

// Room for several table generations and long runs, small enough to keep
// the fuzzer fast.
constexpr size_t kMaxBytes = size_t{1} << 15;

std::vector<uint8_t> pixels_of(const uint8_t* in, size_t n, uint8_t mode) {
  const int how = mode & 0x03;
  const int scale = (mode >> 2) & 0x07;
  std::vector<uint8_t> px;
  if (how == 1 || how == 3) {
    for (size_t i = 0; i + 1 < n && px.size() < kMaxBytes; i += 2)
      px.insert(px.end(), (size_t{in[i]} + 1) << scale, in[i + 1]);
  } else {
    px.assign(in, in + n);
  }
  if (how >= 2 && !px.empty()) {
    const size_t one = px.size();
    for (int i = 1; i < (1 << scale) && px.size() < kMaxBytes; ++i)
      px.insert(px.end(), px.begin(), px.begin() + one);
  }
  if (px.size() > kMaxBytes) px.resize(kMaxBytes);
  return px;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zoqfuzz::Params p(data, size);
  const uint8_t width_low = p.byte();
  const uint8_t shape = p.byte();
  const uint8_t mode = p.byte();
  const int32_t d0 = 1 + width_low + 256 * (mode >> 5);  // 1..2048
  const zoqhost::Type type = zoqfuzz::type_from(shape & 0x07);
  const bool one_dim = shape & 0x08;

  const zoqfuzz::Rows in = zoqfuzz::whole_rows(
      pixels_of(p.rest(), p.rest_size(), mode), d0, type, one_dim);
  zoqhost::VarPtr array;
  const std::vector<uint8_t> got =
      zoqfuzz::encode_checked(in, type, shape, array);

  const std::vector<uint8_t> want = zoqref::model_encode(
      in.pixels.data(), int64_t(in.pixels.size()), int64_t(in.row));
  const size_t n = std::min(got.size(), want.size());
  const size_t diff =
      std::mismatch(got.begin(), got.begin() + n, want.begin()).first -
      got.begin();
  FUZZ_CHECK(got == want, "unit byte " << diff << " differs: " << got.size()
                                       << " bytes written, model "
                                       << want.size() << "; rows of " << in.row
                                       << " bytes, " << in.rows << " rows");
  return 0;
}
