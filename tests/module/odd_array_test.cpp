// DECODE_GIF and ENCODE_GIF on array descriptors that no program array has
// (rows of no bytes or fewer, byte lengths that are negative or not whole
// rows), which a caller can still pass: a defined outcome, and nothing
// stored outside the array or read from outside it.
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace zgtest {
namespace {

struct OddArray {
  const char* what;
  int32_t first_dim;
  int32_t elt_size;
  int32_t byte_len;
  // DECODE_GIF: how many pixels the stream brings, and the module's
  // messages for that stream and for one of just a clear and the end code.
  int pixels;
  std::vector<Msg> with_pixels;
  std::vector<Msg> clear_and_end;
  // ENCODE_GIF: the bytes it feeds, as offsets into the array.
  std::vector<int> fed;
};

std::ostream& operator<<(std::ostream& os, const OddArray& c) {
  return os << c.what;
}

std::vector<OddArray> odd_arrays() {
  const std::vector<Msg> none;
  return {
      {"first dimension 0, no bytes", 0, 1, 0, 16, {corrupt()}, none, {}},
      {"first dimension 0, 16 bytes", 0, 1, 16, 16, {corrupt()}, none, {}},
      {"element size 0, no bytes", 4, 0, 0, 16, {corrupt()}, none, {}},
      {"element size 0, 16 bytes", 4, 0, 16, 16, {corrupt()}, none, {}},
      {"row of 2^32 bytes, 0 in 32 bits",
       65536,
       65536,
       16,
       16,
       {corrupt()},
       none,
       {}},
      {"negative first dimension", -3, 1, 6, 16, {corrupt()}, none, {}},
      {"negative byte length, row of 3", 3, 1, -6, 16, {corrupt()}, none, {}},
      {"negative byte length, row of 8", 8, 1, -16, 16, {corrupt()}, none, {}},
      {"fewer bytes than a row of 8", 8, 1, 5, 16, {corrupt()}, none, {}},
      {"fewer bytes than a row of 3", 3, 1, 2, 3, {corrupt()}, none, {}},
      // The whole rows are the ones that end at the array's end.
      {"7 bytes in rows of 3",
       3,
       1,
       7,
       6,
       none,
       {image_too_small()},
       {4, 5, 6, 1, 2, 3}},
      {"20 bytes in rows of 8",
       8,
       1,
       20,
       16,
       none,
       {image_too_small()},
       {12, 13, 14, 15, 16, 17, 18, 19, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
}

// A descriptor over `data`, as a caller that builds its own would pass it.
struct RawArray {
  ZOQ_Array arr{};
  ZOQ_Variable var{};
  RawArray(const OddArray& c, unsigned char* data) {
    arr.elt_size = c.elt_size;
    arr.byte_len = c.byte_len;
    arr.n_elts = c.first_dim;
    arr.n_dims = 1;
    arr.dims[0] = c.first_dim;
    arr.data = data;
    var.type = ZOQ_TYP_BYTE;
    var.flags = ZOQ_V_ARR;
    var.value.arr = &arr;
  }
};

class OddArrayTest : public ModuleTest,
                     public ::testing::WithParamInterface<OddArray> {
 protected:
  // DECODE_GIF of `unit_bytes` into the descriptor, whose data lies inside
  // guard bytes; returns the guards and the data as they are after it.
  Bytes decode_into(const Bytes& unit_bytes, zoqhost::CallResult* result) {
    const OddArray& c = GetParam();
    const size_t len = c.byte_len > 0 ? size_t(c.byte_len) : 0;
    Bytes memory(kGuard + len + kGuard, 0xEE);
    RawArray raw(c, memory.data() + kGuard);
    const int unit = host.open_memory(unit_bytes, zoqhost::UnitMode::Read);
    zoqhost::VarPtr u = host.unit_var(unit);
    *result = host.call("DECODE_GIF", {u->get(), &raw.var});
    host.close(unit);
    return memory;
  }
  static constexpr size_t kGuard = 64;
};

TEST_P(OddArrayTest, DecodeStoresOnlyWholeRowsInside) {
  const OddArray& c = GetParam();
  const Bytes pixels = random_bytes(size_t(c.pixels), 11, 4);
  const Bytes unit =
      lzwref::image_data(2, lzwref::pack(lzwref::encode_codes(pixels, 2), 2));
  zoqhost::CallResult r;
  const Bytes after = decode_into(unit, &r);
  EXPECT_EQ(module_messages(r), c.with_pixels);
  EXPECT_EQ(r.ok, c.with_pixels.empty()) << r.error();
  // Only whole rows, at most the array's bytes, and nothing around them.
  const size_t len = c.byte_len > 0 ? size_t(c.byte_len) : 0;
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    const bool inside = i >= kGuard && i < kGuard + len;
    if (after[i] != 0xEE) {
      ++changed;
      EXPECT_TRUE(inside) << "byte " << int64_t(i) - int64_t(kGuard)
                          << " of the array written";
    }
  }
  if (c.with_pixels.empty()) {
    EXPECT_EQ(changed, pixels.size());
  }
}

TEST_P(OddArrayTest, DecodeClearAndEndStoresNothing) {
  const OddArray& c = GetParam();
  zoqhost::CallResult r;
  const Bytes after =
      decode_into(lzwref::image_data(2, lzwref::pack({4, 5}, 2)), &r);
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_EQ(module_messages(r), c.clear_and_end);
  EXPECT_EQ(to_hex(after), to_hex(Bytes(after.size(), 0xEE)));
}

TEST_P(OddArrayTest, EncodeFeedsWholeRowsOnly) {
  const OddArray& c = GetParam();
  // Exactly the array's bytes, so that a read outside them is the
  // sanitizer's to catch.
  const size_t len = c.byte_len > 0 ? size_t(c.byte_len) : 0;
  Bytes data = random_bytes(len + 1, 12);
  data.resize(len);
  RawArray raw(c, data.data());
  const int unit = host.open_memory({}, zoqhost::UnitMode::Write);
  zoqhost::VarPtr u = host.unit_var(unit);
  zoqhost::CallResult r = host.call("ENCODE_GIF", {u->get(), &raw.var});
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.messages.empty());
  Bytes fed;
  for (int at : c.fed) fed.push_back(data[size_t(at)]);
  EXPECT_EQ(to_hex(host.memory(unit)), to_hex(encoder_output(fed)));
  host.close(unit);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, OddArrayTest,
                         ::testing::ValuesIn(odd_arrays()));

}  // namespace
}  // namespace zgtest
