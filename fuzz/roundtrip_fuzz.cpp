// ENCODE_GIF then DECODE_GIF on an array made of the input. The first bytes
// choose the shape, the element type and how often the rest is repeated
// (long inputs reach the wider codes and the table-full clear). The unit
// must receive well-formed image data (code size 8, full sub-blocks but the
// last, terminator, trailer), DECODE_GIF must give the array back and stop
// before the terminator, and giflib must decode the same pixels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "gif/gif_reader.hpp"
#include "gif/gif_writer.hpp"
#include "giflib_memory.hpp"

namespace {

// Enough for thousands of codes and the table-full clear, small enough to
// keep the fuzzer fast.
constexpr size_t kMaxBytes = size_t{1} << 16;

// A GIF file of a screen and one image of `width` x `height` with a
// 256-entry grey table around `data` (ENCODE_GIF's output, which ends with
// the trailer).
std::vector<uint8_t> file_around(const std::vector<uint8_t>& data, int width,
                                 int height) {
  zoqgif::GifHeader h;
  h.width = width;
  h.height = height;
  for (int i = 0; i < 256; ++i)
    h.palette.insert(h.palette.end(), 3, static_cast<uint8_t>(i));
  std::vector<uint8_t> file = zoqgif::gif_header_bytes(h);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// giflib's pixels of `data` in a file around it. False when giflib refuses
// the file.
bool giflib_pixels(const std::vector<uint8_t>& data, int width, int height,
                   std::vector<uint8_t>& out, int& error) {
  const std::vector<uint8_t> file = file_around(data, width, height);
  zoqref::GiflibReader gif(file);
  const bool ok = gif.slurp() && gif->ImageCount == 1;
  error = ok ? 0 : gif.error();
  if (ok) {
    const GifByteType* bits = gif->SavedImages[0].RasterBits;
    out.assign(bits, bits + size_t(width) * size_t(height));
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zoqfuzz::Params p(data, size);
  const int32_t d0 = 1 + p.byte();
  const uint8_t shape = p.byte();
  const uint8_t repeat = p.byte();
  const zoqhost::Type type = zoqfuzz::type_from(shape & 0x07);
  const bool one_dim = shape & 0x08;

  // The pixels: the rest of the input, repeated.
  std::vector<uint8_t> repeated;
  const size_t copies = repeat < 0xF8 ? 1 : size_t{1} << (repeat & 0x07);
  for (size_t i = 0; i < copies && repeated.size() < kMaxBytes; ++i)
    repeated.insert(repeated.end(), p.rest(), p.rest() + p.rest_size());
  if (repeated.size() > kMaxBytes) repeated.resize(kMaxBytes);
  const zoqfuzz::Rows in =
      zoqfuzz::whole_rows(std::move(repeated), d0, type, one_dim);
  const std::vector<uint8_t>& pixels = in.pixels;
  const size_t row = in.row, rows = in.rows;
  zoqhost::Host& host = zoqfuzz::host();
  zoqhost::VarPtr array;
  // The strict controls it sets stay for the decode below.
  const std::vector<uint8_t> gif =
      zoqfuzz::encode_checked(in, type, shape, array);
  const size_t violations = host.violations().size();
  FUZZ_CHECK(std::memcmp(array->data(), pixels.data(), pixels.size()) == 0,
             "ENCODE_GIF changed its array");

  // Framing: 08, sub-blocks of 255 data bytes but the last (1..255), 00 3B,
  // as the container reader finds it in a file around the data.
  const std::vector<uint8_t> file = file_around(gif, 1, 1);
  const zoqgif::GifFile f = zoqgif::parse_gif(file);
  FUZZ_CHECK(f.warnings.empty() && f.images.size() == 1,
             "output of " << gif.size() << " bytes: "
                          << (f.warnings.empty() ? "" : f.warnings[0].text));
  const zoqgif::ImageInfo& im = f.images[0];
  FUZZ_CHECK(im.min_code_size == 8 && im.sub_blocks >= 1,
             "code size " << im.min_code_size << ", " << im.sub_blocks
                          << " sub-blocks");
  for (int i = 0; i + 1 < im.sub_blocks; ++i) {
    const int64_t at = im.block_offset(f, size_t(i));
    FUZZ_CHECK(file[size_t(at)] == 255, "short sub-block at "
                                            << at - im.data_offset << " of "
                                            << int(file[size_t(at)]));
  }
  FUZZ_CHECK(f.has_trailer && im.data_end == f.trailer_offset &&
                 f.trailer_offset + 1 == int64_t(file.size()),
             "terminator at " << im.data_end - 1 - im.data_offset << " of "
                              << gif.size());

  // Back through DECODE_GIF, into an array filled with something else.
  zoqhost::VarPtr back = host.array(type, in.dims);
  std::memset(back->data(), 0x5A, back->byte_len());
  if (back->byte_len() > 0) back->data()[0] = uint8_t(~pixels[0]);
  const int in_unit = host.open_memory(gif, zoqhost::UnitMode::Read);
  zoqhost::VarPtr in_var = host.unit_var(in_unit);
  const zoqhost::CallResult dec =
      host.call("DECODE_GIF", {in_var->get(), back->get()});
  const int64_t position = host.position(in_unit);
  host.close(in_unit);
  FUZZ_CHECK(dec.ok && dec.messages.empty(), zoqfuzz::describe(dec));
  FUZZ_CHECK(host.live_temporaries() == 0, zoqfuzz::describe(dec));
  FUZZ_CHECK(position == int64_t(gif.size()) - 2,
             "DECODE_GIF stopped at " << position << " of " << gif.size());
  FUZZ_CHECK(std::memcmp(back->data(), pixels.data(), pixels.size()) == 0,
             "DECODE_GIF did not give the array back");
  FUZZ_CHECK(host.violations().size() == violations, host.violations().back());

  // giflib reads the stream top row first: the array's last row first.
  if (row <= 0xFFFF && rows <= 0xFFFF) {
    std::vector<uint8_t> theirs;
    int error = 0;
    FUZZ_CHECK(giflib_pixels(gif, int(row), int(rows), theirs, error),
               "giflib error " << error);
    for (size_t r = 0; r < rows; ++r)
      FUZZ_CHECK(std::memcmp(theirs.data() + r * row,
                             pixels.data() + (rows - 1 - r) * row, row) == 0,
                 "giflib's row " << r << " differs");
  }
  return 0;
}
