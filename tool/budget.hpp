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

  // Pictures read for encode (PNG, JPEG, PNM, PAM) cost what their bytes
  // can deliver, whatever their headers claim:
  // - a side longer than a GIF's (65535) is refused from the header;
  // - their decoded pixels, as the reader stores them (grey, RGB, RGBA or
  //   indices), take at most kPictureBytesPerDataByte bytes for each byte
  //   of compressed image data (plus kPictureBaseBytes). That is deflate's
  //   own limit (a byte inflates to at most 1032), which a PNG's packed rows
  //   cannot pass; rows widened from fewer bits (1-bit grey, tRNS made
  //   alpha) are held to it too. Huffman-coded JPEG data stays below it
  //   (a block costs at least 2 bits in one scan, 1 in a progressive DC
  //   scan; a progressive file's coefficients take 128 bytes a block). A
  //   picture that claims more is refused before its pixels are allocated;
  // - PNM and PAM are held to the bytes that follow their header, which
  //   hold every sample (P4: every 8 pixels of a row);
  // - a JPEG has at most kMaxJpegScans scans: each scan of a progressive
  //   file visits every block again, whatever its few bytes hold. Real
  //   files have up to about 10; libjpeg's own scripts write 6 to 10.
  static constexpr int64_t kMaxPictureSide = 65535;
  static constexpr int64_t kPictureBytesPerDataByte = 1032;
  static constexpr int64_t kPictureBaseBytes = 1024;
  static constexpr int kMaxJpegScans = 100;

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
