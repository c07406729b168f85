// What the fuzz targets share: their set-up, one stand-in host with
// zoq_gif.so loaded for the life of the process, a check that reports a
// broken property, and a cursor over the input's leading parameter bytes.
//
// The same target sources build two ways: as libFuzzer binaries (fuzz
// preset), where a failed check aborts so that libFuzzer keeps the input,
// and as GoogleTest programs that replay the checked-in corpus, where a
// failed check fails the test of that input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "zoqhost.hpp"

namespace zoqfuzz {

// Reports a property that does not hold and does not return.
[[noreturn]] void check_failed(const char* file, int line,
                               const std::string& what);

#define FUZZ_CHECK(cond, detail)                                        \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::ostringstream fuzz_check_os;                                 \
      fuzz_check_os << #cond << ": " << detail;                         \
      ::zoqfuzz::check_failed(__FILE__, __LINE__, fuzz_check_os.str()); \
    }                                                                   \
  } while (0)

// The process's host, with the module loaded (a failed load is a failed
// check). Strict controls are reset to an ordinary host on every call.
zoqhost::Host& host();

// Takes parameter bytes off the front of an input; past its end every byte
// reads as 0.
class Params {
 public:
  Params(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* rest() const { return data_ + (at_ < size_ ? at_ : size_); }
  size_t rest_size() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The element type chosen by a parameter byte.
zoqhost::Type type_from(uint8_t b);

// An array of whole rows: `pixels` padded with zeros to whole rows of `d0`
// elements of `type` (one row of at least one element when `one_dim`).
struct Rows {
  std::vector<uint8_t> pixels;
  size_t row = 0;  // bytes
  size_t rows = 0;
  std::vector<int32_t> dims;
};
Rows whole_rows(std::vector<uint8_t> pixels, int32_t d0, zoqhost::Type type,
                bool one_dim);

// ENCODE_GIF of `rows` to a memory unit, with the strict host's scratch
// controls taken from bits 4-6 of `shape`. The call must succeed without a
// message, a temporary left or a violation. The array stays in `array`.
std::vector<uint8_t> encode_checked(const Rows& rows, zoqhost::Type type,
                                    uint8_t shape, zoqhost::VarPtr& array);

// Text of a call's outcome for failure reports.
std::string describe(const zoqhost::CallResult& r);

}  // namespace zoqfuzz

// Every target's set-up, defined here once: the module is loaded before the
// first input, so that no input pays for it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
