// The limits one run of zoq-gif keeps, whatever its inputs claim: the
// input reader, the compositor and the writers consult the same budget, and
// the defaults are stated here once.
#pragma once

#include <cstdint>

namespace zoqgif {

struct Budget {
  // Larger inputs are refused rather than read: a stream without end (a
  // pipe, a device) must not fill memory.
  static constexpr int64_t kDefaultInputBytes = int64_t{1} << 30;
  // What one run may write in all its outputs together (--max-output).
  static constexpr int64_t kDefaultOutputBytes = int64_t{4} << 30;

  int64_t input_bytes = kDefaultInputBytes;
  int64_t output_bytes = kDefaultOutputBytes;

  // Bytes written so far by this run's outputs, counted by the output
  // layer, kept also for outputs that were discarded.
  int64_t output_written = 0;
};

}  // namespace zoqgif
