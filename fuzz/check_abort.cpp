// Under libFuzzer a broken property aborts, so that the fuzzer stops and
// keeps the input as a crash file.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.hpp"

namespace zoqfuzz {

void check_failed(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
  std::abort();
}

}  // namespace zoqfuzz
