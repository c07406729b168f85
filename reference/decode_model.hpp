// An independent model of what one DECODE_GIF call does to the array and the
// unit: a plain GIF LZW decoder written for clarity, with the module's rules
// for where pixels go and how each malformed stream ends. The fuzz targets
// and the fault tests compare the module against it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoqref {

struct ModelOutcome {
  enum Kind {
    kFilled,       // normal end, every array row complete
    kNotFilled,    // normal end, "Image did not fill array." (action 0)
    kCorrupt,      // a row completed after the last one (code 0)
    kBadBitSize,   // code size byte outside 2..9 (code -1)
    kBadEncoding,  // a code above the next free table entry (code -2)
    kEndOfFile,    // the host's end-of-file error on a read
    kIoError,      // the host's injected read failure
  };
  Kind kind = kFilled;
  std::vector<uint8_t> array;  // the array's bytes afterwards
  int64_t position = 0;        // the unit's position afterwards
};

const char* kind_name(ModelOutcome::Kind k);

// DECODE_GIF on a unit holding `unit` read from `start`, into an array of
// `array` bytes (its contents beforehand) with rows of `row_bytes` bytes.
// `fail_read_after` is the host's injected read limit for the call, -1 for
// none.
ModelOutcome model_decode(const uint8_t* unit, size_t unit_size, int64_t start,
                          std::vector<uint8_t> array, int64_t row_bytes,
                          int64_t fail_read_after = -1);

}  // namespace zoqref
