// ENCODE_GIF then DECODE_GIF on an array made of the input. The first bytes
// choose the shape, the element type and how often the rest is repeated
// (long inputs reach the wider codes and the table-full clear). The unit
// must receive well-formed image data (code size 8, full sub-blocks but the
// last, terminator, trailer), DECODE_GIF must give the array back and stop
// before the terminator, and giflib must decode the same pixels.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"

namespace {

// Enough for thousands of codes and the table-full clear, small enough to
// keep the fuzzer fast.
constexpr size_t kMaxBytes = size_t{1} << 16;

struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const size_t take = std::min(size_t(n), r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, take);
  r->at += take;
  return int(take);
}

// giflib's pixels of a file made of a screen and image of `width` x
// `height`, a 256-entry colour table, and `data` (ENCODE_GIF's output,
// which ends with the trailer). False when giflib refuses the file.
bool giflib_pixels(const std::vector<uint8_t>& data, int width, int height,
                   std::vector<uint8_t>& out, int& error) {
  std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    file.push_back(uint8_t(v & 0xFF));
    file.push_back(uint8_t(v >> 8));
  };
  put16(width);
  put16(height);
  file.insert(file.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) file.insert(file.end(), 3, uint8_t(i));
  file.push_back(0x2C);
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  file.push_back(0);
  file.insert(file.end(), data.begin(), data.end());

  MemoryReader reader{&file};
  error = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &error);
  if (!gif) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1;
  if (ok) {
    const GifByteType* bits = gif->SavedImages[0].RasterBits;
    out.assign(bits, bits + size_t(width) * size_t(height));
  } else {
    error = gif->Error;
  }
  int close_error = 0;
  DGifCloseFile(gif, &close_error);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zoqfuzz::host();
  return 0;
}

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

  // Framing: 08, sub-blocks of 255 data bytes but the last (1..255), 00 3B.
  FUZZ_CHECK(gif.size() >= 5 && gif[0] == 8,
             "output of " << gif.size() << " bytes");
  size_t at = 1;
  for (;;) {
    FUZZ_CHECK(at < gif.size(), "sub-blocks run past the output");
    const size_t n = gif[at];
    if (n == 0) break;
    FUZZ_CHECK(at + 1 + n <= gif.size(), "sub-block at " << at << " of " << n);
    const bool last = at + 1 + n < gif.size() && gif[at + 1 + n] == 0;
    FUZZ_CHECK(n == 255 || last, "short sub-block at " << at << " of " << n);
    at += 1 + n;
  }
  FUZZ_CHECK(at + 2 == gif.size() && gif[at + 1] == 0x3B,
             "terminator at " << at << " of " << gif.size());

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
