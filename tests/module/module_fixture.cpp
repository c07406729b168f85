/*
 * Runs the module's two routines on in-memory units and builds the results that tests compare them
 * with. Each test loads the module into its own host, calls decode or encode, and is checked at
 * the end for leftover temporaries and broken host rules. Expected encoder output comes from the
 * lzwref model, so the module is not measured against itself.
 */
#include "module_fixture.hpp"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>

#include "module_file.hpp"

namespace zgtest {

Bytes from_hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Takes two digits at a time, so spaces are needed only for reading: "0204" gives 2 and 4.
    // Text that is not hex makes stoi throw.
    out.push_back(
        static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string to_hex(const Bytes& bytes) {
  std::string out;
  // Exactly a space, two digits and the terminating null.
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.code << ", " << m.action << ", \"" << m.text << "\"}";
}

bool operator==(const Msg& a, const Msg& b) {
  return a.code == b.code && a.action == b.action && a.text == b.text;
}

// Keeps only messages from the module's own block; a host message such as a wrong argument count
// is dropped, so check the result's ok as well.
std::vector<Msg> module_messages(const zoqhost::CallResult& r) {
  std::vector<Msg> out;
  for (const auto& m : r.messages)
    if (m.block == "ZOQ_MBLK_GIF") out.push_back({m.code, m.action, m.text});
  return out;
}

Msg corrupt(const char* routine) {
  return {0, 2, std::string(routine) + ": GIF file is corrupted."};
}
Msg bad_bit_size() { return {-1, 2, "DECODE_GIF: Unusable bit pattern size."}; }
Msg bad_encoding() { return {-2, 2, "DECODE_GIF: Errors in GIF encoding."}; }
// Action 0, unlike the 2 of the others: the call still succeeds when this is shown.
Msg image_too_small() {
  return {-3, 0, "DECODE_GIF: Image did not fill array."};
}

void ModuleTest::SetUp() {
  std::string error;
  // A fatal failure here keeps the test body from running without the module.
  ASSERT_TRUE(zoqgif::load_module(host, ZOQ_GIF_MODULE, error)) << error;
}

void ModuleTest::TearDown() {
  EXPECT_EQ(host.live_temporaries(), 0u);
  // front() is evaluated only when the expectation fails, so never on an empty list.
  EXPECT_TRUE(host.violations().empty())
      << "first violation: " << host.violations().front();
}

Decoded ModuleTest::decode(const Bytes& unit_bytes,
                           const std::vector<int32_t>& dims, Type type,
                           unsigned char fill, int64_t start) {
  const int unit = host.open_memory(unit_bytes, zoqhost::UnitMode::Read);
  host.seek(unit, start);
  zoqhost::VarPtr u = host.unit_var(unit);
  zoqhost::VarPtr a = host.array(type, dims);
  // A known fill lets a test tell stored bytes from untouched ones.
  std::memset(a->data(), fill, a->byte_len());
  Decoded d;
  d.result = host.call("DECODE_GIF", {u->get(), a->get()});
  d.array.assign(a->data(), a->data() + a->byte_len());
  d.position = host.position(unit);
  host.close(unit);
  return d;
}

Encoded ModuleTest::encode(const Bytes& array_bytes,
                           const std::vector<int32_t>& dims, Type type) {
  const int unit = host.open_memory({}, zoqhost::UnitMode::Write);
  zoqhost::VarPtr u = host.unit_var(unit);
  zoqhost::VarPtr a = host.array(type, dims);
  EXPECT_EQ(a->byte_len(), array_bytes.size()) << "test array size";
  // The size check above does not stop the test, so the copy is limited to the smaller of the two.
  std::memcpy(a->data(), array_bytes.data(),
              std::min(array_bytes.size(), a->byte_len()));
  Encoded e;
  e.result = host.call("ENCODE_GIF", {u->get(), a->get()});
  e.unit = host.memory(unit);
  host.close(unit);
  return e;
}

Bytes encoder_output(const Bytes& pixels) {
  // Braces make this one byte of value 8, not eight zero bytes.
  Bytes out{8};
  Bytes blocks =
      lzwref::subblocks(lzwref::pack(lzwref::encode_codes(pixels, 8), 8));
  out.insert(out.end(), blocks.begin(), blocks.end());
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

Bytes random_bytes(size_t n, unsigned seed, int limit) {
  std::mt19937 gen(seed);
  // Both ends are inclusive, so a limit of 4 gives 0 to 3.
  std::uniform_int_distribution<int> dist(0, limit - 1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(dist(gen));
  return out;
}

Bytes reverse_rows(const Bytes& raster, size_t width) {
  Bytes out;
  out.reserve(raster.size());
  // Decrements after the test, so the unsigned index stops at row 0 without wrapping. Seven bytes
  // of width 3 give rows 1 and 0; the last byte is dropped. The width must not be zero.
  for (size_t r = raster.size() / width; r-- > 0;)
    out.insert(out.end(), raster.begin() + r * width,
               raster.begin() + (r + 1) * width);
  return out;
}

}  // namespace zgtest
