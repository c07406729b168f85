/*
 * Runs DECODE_GIF and ENCODE_GIF through a host and gathers what each call left behind. Each run
 * builds its own fenced array and memory unit, makes the call, copies the results out and closes
 * the unit, so runs share just the host. SetUp has to load the module into that host first.
 */
#include "fault_fixture.hpp"

#include <algorithm>
#include <cstring>

#include "module_file.hpp"

namespace zfault {

GuardedArray::GuardedArray(zoqhost::Host& host, Type type,
                           const std::vector<int32_t>& dims, uint8_t fill) {
  bytes_ = size_t(zoqhost::type_size(type));
  for (int32_t d : dims) bytes_ *= size_t(d);
  // Sized once, before the host gets a pointer into it; a later resize could leave var_ over freed
  // memory. A 4 x 3 byte array takes 256 + 12 + 256 = 524 bytes.
  buffer_.assign(kGuard + bytes_ + kGuard, kGuardByte);
  std::memset(data(), fill, bytes_);
  var_ = host.array_over(type, dims, data());
}

Bytes GuardedArray::contents() const {
  return Bytes(buffer_.begin() + kGuard, buffer_.begin() + kGuard + bytes_);
}

bool GuardedArray::guards_intact() const {
  auto guard = [](uint8_t b) { return b == kGuardByte; };
  return std::all_of(buffer_.begin(), buffer_.begin() + kGuard, guard) &&
         std::all_of(buffer_.end() - kGuard, buffer_.end(), guard);
}

std::vector<Shown> shown(const zoqhost::CallResult& r) {
  std::vector<Shown> out;
  for (const zoqhost::Message& m : r.messages)
    out.push_back({m.block, m.name, m.action, m.text});
  return out;
}

void FaultTest::SetUp() {
  std::string error;
  // A failure here is fatal: gtest skips the test body but still runs TearDown.
  ASSERT_TRUE(zoqgif::load_module(host, ZOQ_GIF_MODULE, error)) << error;
}

void FaultTest::TearDown() {
  EXPECT_EQ(host.live_temporaries(), 0u);
  // The streamed front() is evaluated only when the check fails, so never on an empty list.
  EXPECT_TRUE(host.violations().empty())
      << "first violation: " << host.violations().front();
}

DecodeRun FaultTest::decode(const Bytes& unit_bytes,
                            const std::vector<int32_t>& dims, Type type) {
  GuardedArray array(host, type, dims);
  const int unit = host.open_memory(unit_bytes, zoqhost::UnitMode::Read);
  zoqhost::VarPtr u = host.unit_var(unit);
  DecodeRun run;
  run.result = host.call("DECODE_GIF", {u->get(), array.get()});
  run.position = host.position(unit);
  run.array = array.contents();
  run.guards_intact = array.guards_intact();
  host.close(unit);
  return run;
}

EncodeRun FaultTest::encode(const Bytes& pixels,
                            const std::vector<int32_t>& dims, Type type,
                            const Bytes& prefix) {
  GuardedArray array(host, type, dims);
  EXPECT_EQ(array.size(), pixels.size()) << "test array size";
  // EXPECT_EQ does not stop the run, so the smaller size keeps a mismatched copy inside both
  // buffers.
  std::memcpy(array.data(), pixels.data(),
              std::min(array.size(), pixels.size()));
  const int unit = host.open_memory(prefix, zoqhost::UnitMode::Write);
  host.seek(unit, int64_t(prefix.size()));
  zoqhost::VarPtr u = host.unit_var(unit);
  EncodeRun run;
  run.result = host.call("ENCODE_GIF", {u->get(), array.get()});
  run.unit = host.memory(unit);
  run.array_unchanged = array.contents() == pixels;
  run.guards_intact = array.guards_intact();
  host.close(unit);
  return run;
}

// One min_size must serve the codes, their widths and the size byte.
Bytes image_stream(const Bytes& pixels, int min_size, int chunk) {
  return lzwref::image_data(
      min_size, lzwref::pack(lzwref::encode_codes(pixels, min_size), min_size),
      chunk);
}

Bytes reverse_rows(const Bytes& raster, size_t width) {
  Bytes out;
  // Testing before decrementing lets the unsigned r reach 0 without wrapping: 12 bytes at width 4
  // give rows 2, 1, 0. Width must not be 0, and a partial last row is dropped.
  for (size_t r = raster.size() / width; r-- > 0;)
    out.insert(out.end(), raster.begin() + long(r * width),
               raster.begin() + long((r + 1) * width));
  return out;
}

}  // namespace zfault
