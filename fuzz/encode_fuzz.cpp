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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zoqfuzz::host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zoqfuzz::Params p(data, size);
  const uint8_t width_low = p.byte();
  const uint8_t shape = p.byte();
  const uint8_t mode = p.byte();
  const int32_t d0 = 1 + width_low + 256 * (mode >> 5);  // 1..2048
  const zoqhost::Type type = zoqfuzz::type_from(shape & 0x07);
  const size_t elt = size_t(zoqhost::type_size(type));
  const bool one_dim = shape & 0x08;

  // Whole rows: the pixels padded with zeros, at least one element.
  std::vector<uint8_t> pixels = pixels_of(p.rest(), p.rest_size(), mode);
  const size_t row = one_dim
                         ? std::max(elt, (pixels.size() + elt - 1) / elt * elt)
                         : size_t(d0) * elt;
  const size_t rows = std::max<size_t>(1, (pixels.size() + row - 1) / row);
  pixels.resize(rows * row, 0);
  std::vector<int32_t> dims{int32_t(row / elt)};
  if (!one_dim) dims.push_back(int32_t(rows));

  zoqhost::Host& host = zoqfuzz::host();
  host.strict().odd_scratch = shape & 0x10;
  host.strict().pattern_scratch = shape & 0x20;
  host.strict().poison_released = shape & 0x40;
  const size_t violations = host.violations().size();

  zoqhost::VarPtr in = host.array(type, dims);
  std::memcpy(in->data(), pixels.data(), pixels.size());
  const int unit = host.open_memory({}, zoqhost::UnitMode::Write);
  zoqhost::VarPtr unit_var = host.unit_var(unit);
  const zoqhost::CallResult r =
      host.call("ENCODE_GIF", {unit_var->get(), in->get()});
  const std::vector<uint8_t> got = host.memory(unit);
  host.close(unit);
  FUZZ_CHECK(r.ok && r.messages.empty(), zoqfuzz::describe(r));
  FUZZ_CHECK(host.live_temporaries() == 0, zoqfuzz::describe(r));
  FUZZ_CHECK(host.violations().size() == violations, host.violations().back());

  const std::vector<uint8_t> want = zoqfuzz::model_encode(
      pixels.data(), int64_t(pixels.size()), int64_t(row));
  const size_t n = std::min(got.size(), want.size());
  const size_t diff =
      std::mismatch(got.begin(), got.begin() + n, want.begin()).first -
      got.begin();
  FUZZ_CHECK(got == want, "unit byte " << diff << " differs: " << got.size()
                                       << " bytes written, model "
                                       << want.size() << "; rows of " << row
                                       << " bytes, " << rows << " rows");
  return 0;
}
