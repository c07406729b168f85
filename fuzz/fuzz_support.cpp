/*
 * Gives the encoder targets one lazily made host that all inputs share, plus the steps from raw
 * bytes to a checked encode. A target shapes its bytes with whole_rows, then passes the result to
 * encode_checked, which compares the unit's output with nothing itself but returns it for the
 * target to judge. Calling host() clears the strict controls, so the order of calls matters.
 */
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "module_file.hpp"

namespace zoqfuzz {

zoqhost::Host& host() {
  static std::unique_ptr<zoqhost::Host> h = [] {
    auto made = std::make_unique<zoqhost::Host>();
    std::string error;
    FUZZ_CHECK(zoqgif::load_module(*made, ZOQ_GIF_MODULE, error), error);
    return made;
  }();
  h->strict() = zoqhost::Strict{};
  return *h;
}

}  // namespace zoqfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zoqfuzz::host();
  return 0;
}

namespace zoqfuzz {

zoqhost::Type type_from(uint8_t b) {
  static const zoqhost::Type types[] = {
      zoqhost::Type::Byte, zoqhost::Type::Int, zoqhost::Type::Long,
      zoqhost::Type::Float, zoqhost::Type::Double};
  // Callers pass three bits, so 5, 6 and 7 wrap round to Byte, Int and Long.
  return types[b % 5];
}

Rows whole_rows(std::vector<uint8_t> pixels, int32_t d0, zoqhost::Type type,
                bool one_dim) {
  const size_t elt = size_t(zoqhost::type_size(type));
  Rows r;
  // Five bytes of 4-byte elements give one row of 8 and dims {2} when one_dim; with d0 = 1 they
  // give two rows of 4 and dims {1, 2}. Empty input still yields one row.
  r.row = one_dim ? std::max(elt, (pixels.size() + elt - 1) / elt * elt)
                  : size_t(d0) * elt;
  r.rows = std::max<size_t>(1, (pixels.size() + r.row - 1) / r.row);
  pixels.resize(r.rows * r.row, 0);
  r.pixels = std::move(pixels);
  r.dims = {int32_t(r.row / elt)};
  if (!one_dim) r.dims.push_back(int32_t(r.rows));
  return r;
}

std::vector<uint8_t> encode_checked(const Rows& rows, zoqhost::Type type,
                                    uint8_t shape, zoqhost::VarPtr& array) {
  zoqhost::Host& h = host();
  // These stay set after the return, until the next host() call.
  h.strict().odd_scratch = shape & 0x10;
  h.strict().pattern_scratch = shape & 0x20;
  h.strict().poison_released = shape & 0x40;
  // The host outlives each input, so only growth in this count is a failure.
  const size_t violations = h.violations().size();

  array = h.array(type, rows.dims);
  std::memcpy(array->data(), rows.pixels.data(), rows.pixels.size());
  const int unit = h.open_memory({}, zoqhost::UnitMode::Write);
  zoqhost::VarPtr unit_var = h.unit_var(unit);
  const zoqhost::CallResult r =
      h.call("ENCODE_GIF", {unit_var->get(), array->get()});
  std::vector<uint8_t> bytes = h.memory(unit);
  h.close(unit);
  FUZZ_CHECK(r.ok && r.messages.empty(), describe(r));
  FUZZ_CHECK(h.live_temporaries() == 0, describe(r));
  FUZZ_CHECK(h.violations().size() == violations, h.violations().back());
  return bytes;
}

std::string describe(const zoqhost::CallResult& r) {
  std::string s = r.ok ? "ok" : "error";
  for (const zoqhost::Message& m : r.messages)
    s += " | " + m.block + " " + m.name + " (" + std::to_string(m.code) +
         ", action " + std::to_string(m.action) + "): " + m.text;
  for (const std::string& v : r.violations) s += " | violation: " + v;
  return s;
}

}  // namespace zoqfuzz
