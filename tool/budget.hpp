// The limits one run of zoq-gif keeps, whatever its inputs claim: the
// input reader, the decoder, the compositor and the writers consult the
// same budget, and the defaults are stated here once.
#pragma once

#include <cstdint>

namespace zoqgif {

struct Budget {
  // Larger inputs are refused rather than read: a stream without end (a
  // pipe, a device) must not fill memory.
  static constexpr int64_t kDefaultInputBytes = int64_t{1} << 30;
  // What one run may write in all its outputs together (--max-output).
  static constexpr int64_t kDefaultOutputBytes = int64_t{4} << 30;
  // --max-pixels: the canvas, and the total area of the frames decoded in
  // one run, each counted at the width x height it claims, since that is
  // what its array costs whatever data it carries.
  static constexpr int64_t kDefaultPixels = int64_t{1} << 30;
  // encode's --max-pixels: each picture read, and all the frames of the
  // animation together, since every frame is held whole until written.
  static constexpr int64_t kDefaultEncodePixels = int64_t{1} << 28;

  int64_t input_bytes = kDefaultInputBytes;
  int64_t output_bytes = kDefaultOutputBytes;
  int64_t pixels = kDefaultPixels;

  // Bytes written so far by this run's outputs, counted by the output
  // layer, kept also for outputs that were discarded.
  int64_t output_written = 0;
  // Frame area decoded so far in this run.
  int64_t pixels_decoded = 0;
};

}  // namespace zoqgif
