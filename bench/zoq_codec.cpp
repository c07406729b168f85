/*
 * Runs DECODE_GIF and ENCODE_GIF repeatedly on a host unit and array that are set up once per job.
 * The constructors open a memory unit and create the byte array, each run() rewinds the unit and
 * makes the call, and the destructors close the unit. The host is held by reference and must
 * outlive the job.
 */
#include "zoq_codec.hpp"

#include <cstring>

namespace bench {

ZoqDecodeJob::ZoqDecodeJob(zoqhost::Host& host,
                           std::vector<unsigned char> image_data, int width,
                           int height)
    : host_(host),
      unit_(host.open_memory(std::move(image_data), zoqhost::UnitMode::Read)),
      unit_var_(host.unit_var(unit_)),
      array_(host.array(zoqhost::Type::Byte, {width, height})) {}

ZoqDecodeJob::~ZoqDecodeJob() { host_.close(unit_); }

zoqhost::CallResult ZoqDecodeJob::run() {
  host_.seek(unit_, 0);
  return host_.call("DECODE_GIF", {unit_var_->get(), array_->get()});
}

ZoqEncodeJob::ZoqEncodeJob(zoqhost::Host& host,
                           const unsigned char* pixels_top_first, int width,
                           int height)
    : host_(host),
      unit_(host.open_memory({}, zoqhost::UnitMode::Write)),
      unit_var_(host.unit_var(unit_)),
      array_(host.array(zoqhost::Type::Byte, {width, height})) {
  unsigned char* a = array_->data();
  const size_t w = static_cast<size_t>(width);
  // Rows are flipped while copying: with height 3, source row 0 goes to array row 2 and row 2 to
  // row 0.
  for (int y = 0; y < height; y++)
    std::memcpy(a + (height - 1 - y) * w, pixels_top_first + y * w, w);
}

ZoqEncodeJob::~ZoqEncodeJob() { host_.close(unit_); }

zoqhost::CallResult ZoqEncodeJob::run() {
  // A rewound memory unit is overwritten in place: every run writes the
  // same bytes, so after the first one the unit never grows.
  host_.seek(unit_, 0);
  return host_.call("ENCODE_GIF", {unit_var_->get(), array_->get()});
}

std::vector<unsigned char> ZoqEncodeJob::output() const {
  const auto& m = host_.memory(unit_);
  // The unit's position after a run marks the end of the written bytes, so the copy stops there.
  return std::vector<unsigned char>(m.begin(),
                                    m.begin() + host_.position(unit_));
}

}  // namespace bench
