// zoq_codec.hpp - DECODE_GIF and ENCODE_GIF as a host program calls them.
//
// Each job sets up its unit and array once; run() only positions the unit
// back at its start and calls the routine, which is what a program that
// decodes or encodes many pictures pays per picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zoqhost.hpp"

namespace bench {

// Decodes image data (code size byte onward) into a width x height byte
// array.
class ZoqDecodeJob {
 public:
  ZoqDecodeJob(zoqhost::Host& host, std::vector<unsigned char> image_data,
               int width, int height);
  ~ZoqDecodeJob();
  ZoqDecodeJob(const ZoqDecodeJob&) = delete;
  ZoqDecodeJob& operator=(const ZoqDecodeJob&) = delete;

  zoqhost::CallResult run();
  // The array: the image's top row in its last row.
  const unsigned char* pixels() { return array_->data(); }
  int64_t position() const { return host_.position(unit_); }

 private:
  zoqhost::Host& host_;
  int unit_;
  zoqhost::VarPtr unit_var_;
  zoqhost::VarPtr array_;
};

// Encodes a picture (given top row first) from an array that holds it
// bottom row first, as ENCODE_GIF expects.
class ZoqEncodeJob {
 public:
  ZoqEncodeJob(zoqhost::Host& host, const unsigned char* pixels_top_first,
               int width, int height);
  ~ZoqEncodeJob();
  ZoqEncodeJob(const ZoqEncodeJob&) = delete;
  ZoqEncodeJob& operator=(const ZoqEncodeJob&) = delete;

  zoqhost::CallResult run();
  // What the last run wrote.
  std::vector<unsigned char> output() const;
  const unsigned char* array_bytes() { return array_->data(); }

 private:
  zoqhost::Host& host_;
  int unit_;
  zoqhost::VarPtr unit_var_;
  zoqhost::VarPtr array_;
};

}  // namespace bench
