#include "fuzz_support.hpp"

#include <memory>

namespace zoqfuzz {

zoqhost::Host& host() {
  static std::unique_ptr<zoqhost::Host> h = [] {
    auto made = std::make_unique<zoqhost::Host>();
    const zoqhost::LoadResult r = made->load_module(ZOQ_GIF_MODULE);
    FUZZ_CHECK(r.ok, r.error);
    return made;
  }();
  h->strict() = zoqhost::Strict{};
  return *h;
}

zoqhost::Type type_from(uint8_t b) {
  static const zoqhost::Type types[] = {
      zoqhost::Type::Byte, zoqhost::Type::Int, zoqhost::Type::Long,
      zoqhost::Type::Float, zoqhost::Type::Double};
  return types[b % 5];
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
