// The picture readers zoq-gif encode takes (PNG, JPEG, PNM P1-P6, PAM) on
// arbitrary bytes, then what encode does with a picture before planning
// the file: RGBA, the alpha rule and colour counting. Whatever the bytes,
// a picture read has the shape its header gave, within the sides and pixels
// allowed, and costs no more than the budget allows for its bytes; one whose
// data ended early keeps whole rows only; after the alpha rule every pixel
// is opaque or (0, 0, 0, 0), and the colours counted are the distinct ones.
#include <algorithm>
#include <vector>

#include "budget.hpp"
#include "fuzz_support.hpp"
#include "picture/colours.hpp"
#include "picture/image_io.hpp"

namespace {
constexpr int64_t kMaxPixels = int64_t{1} << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  zoqgif::Image img;
  std::string error;
  const bool ok = zoqgif::read_image(bytes, kMaxPixels, img, error);
  FUZZ_CHECK(ok == error.empty(), error);
  if (img.width == 0) {
    FUZZ_CHECK(!ok && img.pixels.empty() && img.height == 0, error);
    return 0;
  }
  const int64_t w = img.width, h = img.height;
  FUZZ_CHECK(w > 0 && h > 0 && w <= zoqgif::Budget::kMaxPictureSide &&
                 h <= zoqgif::Budget::kMaxPictureSide && w * h <= kMaxPixels,
             w << "x" << h);
  FUZZ_CHECK(img.channels == 1 || img.channels == 3 || img.channels == 4,
             img.channels);
  FUZZ_CHECK(
      !img.paletted ||
          (img.channels == 1 && img.palette.size() % 3 == 0 &&
           img.palette.size() <= 3 * 256 && img.palette_alpha.size() <= 256),
      img.palette.size() << " " << img.palette_alpha.size());
  const size_t row = static_cast<size_t>(w) * img.channels;
  const size_t whole = row * static_cast<size_t>(h);
  // A picture read whole has every row; one whose data ended early (false,
  // with the picture kept: only a JPEG) whole rows of it, all of them for a
  // progressive one.
  FUZZ_CHECK(ok ? img.pixels.size() == whole
                : img.pixels.size() <= whole && img.pixels.size() % row == 0 &&
                      error.rfind("damaged JPEG: ", 0) == 0,
             img.pixels.size() << " of " << whole << ": " << error);
  // What the readers store follows the bytes (see Budget): no more than
  // the stated bytes for each byte of input.
  FUZZ_CHECK(static_cast<int64_t>(img.pixels.size()) <=
                 zoqgif::Budget::kPictureBytesPerDataByte *
                         static_cast<int64_t>(size) +
                     zoqgif::Budget::kPictureBaseBytes,
             img.pixels.size() << " bytes of pixels from " << size);

  std::vector<uint8_t> rgba = zoqgif::rgba_of(img);
  FUZZ_CHECK(rgba.size() == static_cast<size_t>(w * h) * 4, rgba.size());
  const size_t stored = img.pixels.size() / img.channels;
  size_t want_partial = 0;
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    const uint8_t a = rgba[p * 4 + 3];
    // Pixels never delivered are transparent.
    if (p >= stored) FUZZ_CHECK(a == 0, "pixel " << p);
    want_partial += a != 0 && a != 255;
  }
  const std::vector<uint8_t> before = rgba;
  const size_t partial = zoqgif::apply_alpha_rule(rgba);
  FUZZ_CHECK(partial == want_partial, partial << " vs " << want_partial);
  std::vector<uint32_t> keys;
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    const uint8_t* q = &rgba[p * 4];
    const uint8_t* was = &before[p * 4];
    if (was[3] < 128) {
      FUZZ_CHECK(q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0,
                 "pixel " << p);
    } else {
      FUZZ_CHECK(q[3] == 255 && std::equal(q, q + 3, was), "pixel " << p);
    }
    keys.push_back(zoqgif::colour_key(q));
  }
  std::sort(keys.begin(), keys.end());
  const size_t distinct =
      static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
  // Counted in two halves, as frames are: the same distinct colours.
  zoqgif::ColourCount count;
  const size_t half = rgba.size() / 8;
  count.add(rgba.data(), half);
  count.add(rgba.data() + half * 4, rgba.size() / 4 - half);
  FUZZ_CHECK(count.count() == distinct, count.count() << " vs " << distinct);
  FUZZ_CHECK(count.transparent() == (keys.front() == 0), distinct);
  return 0;
}
