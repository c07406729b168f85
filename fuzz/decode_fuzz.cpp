// DECODE_GIF on arbitrary unit contents. The first input bytes choose the
// array (shape, element type, fill) and the host's strict controls (scratch
// alignment and pattern, poisoning, an injected read failure, a start
// offset); the rest is the unit. The call must end exactly as the model
// says: same outcome and message, same array bytes, same unit position. No
// temporary may stay alive and no byte around the array may change.
#include <cstring>
#include <vector>

#include "decode_model.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC3;

// The message the model's outcome stands for: block, message name, action.
struct Expected {
  const char* block;
  const char* name;
  int action;
};

Expected expected_message(zoqref::ModelOutcome::Kind k) {
  using K = zoqref::ModelOutcome::Kind;
  switch (k) {
    case K::kFilled:
      return {nullptr, nullptr, 0};
    case K::kNotFilled:
      return {"ZOQ_MBLK_GIF", "ZOQ_M_GIF_IMAGETOOSMALL", ZOQ_MSG_INFO};
    case K::kCorrupt:
      return {"ZOQ_MBLK_GIF", "ZOQ_M_GIF_CORRUPT", ZOQ_MSG_ERROR};
    case K::kBadBitSize:
      return {"ZOQ_MBLK_GIF", "ZOQ_M_GIF_BADBITSIZE", ZOQ_MSG_ERROR};
    case K::kBadEncoding:
      return {"ZOQ_MBLK_GIF", "ZOQ_M_GIF_BADENCODING", ZOQ_MSG_ERROR};
    case K::kEndOfFile:
      return {"HOST", "ZOQ_M_EOF", ZOQ_MSG_ERROR};
    case K::kIoError:
      return {"HOST", "ZOQ_M_IOERROR", ZOQ_MSG_ERROR};
  }
  return {nullptr, nullptr, 0};
}

// Index of the first byte where a and b differ, n when none does. memcmp
// first: a byte loop here would dominate the fuzzer's time.
size_t first_difference(const uint8_t* a, const uint8_t* b, size_t n) {
  if (std::memcmp(a, b, n) == 0) return n;
  size_t i = 0;
  while (a[i] == b[i]) ++i;
  return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zoqfuzz::Params p(data, size);
  const int32_t d0 = 1 + p.byte();  // 1..256
  const int32_t d1 = 1 + p.byte() % 32;
  const uint8_t shape = p.byte();
  const uint8_t fill = p.byte();
  const uint8_t controls = p.byte();
  const uint8_t fail_at = p.byte();
  const uint8_t start = p.byte() % 4;

  const zoqhost::Type type = zoqfuzz::type_from(shape & 0x07);
  std::vector<int32_t> dims{d0};
  if (shape & 0x08) dims.push_back(d1);
  if (shape & 0x10) dims.push_back(1 + (shape >> 5) % 4);
  const int64_t elt = zoqhost::type_size(type);
  size_t bytes = size_t(elt);
  for (int32_t d : dims) bytes *= size_t(d);
  const int64_t row_bytes = int64_t{d0} * elt;

  zoqhost::Host& host = zoqfuzz::host();
  zoqhost::Strict& strict = host.strict();
  strict.odd_scratch = controls & 1;
  strict.pattern_scratch = controls & 2;
  strict.poison_released = controls & 4;
  // Every fourth input or so gets a read failure after 0..255 bytes.
  const int64_t limit = (controls & 0x18) == 0x18 ? fail_at : -1;
  strict.fail_read_after = limit;

  // Guard, array, guard.
  std::vector<uint8_t> buffer(kGuard, kGuardByte);
  buffer.resize(kGuard + bytes, fill);
  buffer.resize(kGuard + bytes + kGuard, kGuardByte);
  uint8_t* array_data = buffer.data() + kGuard;
  const std::vector<uint8_t> before(array_data, array_data + bytes);
  zoqhost::VarPtr array = host.array_over(type, dims, array_data);

  const std::vector<uint8_t> unit_bytes(p.rest(), p.rest() + p.rest_size());
  const int unit = host.open_memory(unit_bytes, zoqhost::UnitMode::Read);
  const int64_t start_at = std::min<int64_t>(start, int64_t(unit_bytes.size()));
  host.seek(unit, start_at);
  zoqhost::VarPtr unit_var = host.unit_var(unit);

  const size_t violations = host.violations().size();
  const zoqhost::CallResult r =
      host.call("DECODE_GIF", {unit_var->get(), array->get()});
  const int64_t position = host.position(unit);
  host.close(unit);

  const zoqref::ModelOutcome want = zoqref::model_decode(
      unit_bytes.data(), unit_bytes.size(), start_at, before, row_bytes, limit);
  const std::string call = zoqfuzz::describe(r);
  const char* kind = zoqref::kind_name(want.kind);

  FUZZ_CHECK(host.live_temporaries() == 0, call);
  FUZZ_CHECK(r.violations.empty() && host.violations().size() == violations,
             call);
  const std::vector<uint8_t> guard(kGuard, kGuardByte);
  FUZZ_CHECK(first_difference(buffer.data(), guard.data(), kGuard) == kGuard,
             "a byte before the array changed");
  FUZZ_CHECK(
      first_difference(array_data + bytes, guard.data(), kGuard) == kGuard,
      "a byte after the array changed");

  const Expected m = expected_message(want.kind);
  const bool error = m.action == ZOQ_MSG_ERROR && m.name;
  FUZZ_CHECK(r.ok == !error, "model: " << kind << "; call: " << call);
  if (!m.name) {
    FUZZ_CHECK(r.messages.empty(), "model: " << kind << "; call: " << call);
  } else {
    FUZZ_CHECK(r.messages.size() == 1 && r.messages[0].block == m.block &&
                   r.messages[0].name == m.name &&
                   r.messages[0].action == m.action,
               "model: " << kind << "; call: " << call);
  }
  FUZZ_CHECK(position == want.position,
             "model: " << kind << " at " << want.position << "; call at "
                       << position << ": " << call);
  const size_t diff = first_difference(array_data, want.array.data(), bytes);
  FUZZ_CHECK(diff == bytes, "array byte " << diff << " of " << bytes << " is "
                                          << int(array_data[diff]) << ", model "
                                          << int(want.array[diff]) << " ("
                                          << kind << ")");
  return 0;
}
