#include "picture/pnm_reader.hpp"

#include <cctype>

#include "budget.hpp"

namespace zoqgif {
namespace {

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b), at_(2) {}

  // Skips whitespace and comments; false at the end of the data.
  bool skip() {
    while (at_ < b_.size()) {
      if (b_[at_] == '#') {
        while (at_ < b_.size() && b_[at_] != '\n') ++at_;
      } else if (std::isspace(b_[at_])) {
        ++at_;
      } else {
        return true;
      }
    }
    return false;
  }

  // A decimal number of at most `digits` digits (1 for a P1 pixel, which
  // needs no space after it).
  bool number(int64_t& v, size_t digits = 10) {
    if (!skip()) return false;
    v = 0;
    size_t n = 0;
    while (at_ < b_.size() && n < digits && b_[at_] >= '0' && b_[at_] <= '9') {
      v = v * 10 + (b_[at_++] - '0');
      ++n;
    }
    return n > 0 && (digits == 1 || at_ >= b_.size() || !std::isdigit(b_[at_]));
  }

  size_t at() const { return at_; }
  size_t left() const { return b_.size() - at_; }
  // Steps over one byte, if there is one: a header may end the file.
  void step() {
    if (at_ < b_.size()) ++at_;
  }

 private:
  const std::vector<uint8_t>& b_;
  size_t at_;
};

}  // namespace

bool is_plain_or_bitmap_pnm(const std::vector<uint8_t>& b) {
  return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '4' &&
         std::isspace(b[2]);
}

bool read_pnm_plain(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                    Image& out, std::string& error) {
  out = Image();
  const char kind = static_cast<char>(bytes[1]);
  const bool bitmap = kind == '1' || kind == '4';
  Reader in(bytes);
  int64_t w = 0, h = 0, maxval = 1;
  if (!in.number(w) || !in.number(h) || (!bitmap && !in.number(maxval))) {
    error = "bad PNM header";
    return false;
  }
  const int64_t side = Budget::kMaxPictureSide;
  if (w <= 0 || h <= 0 || w > side || h > side || w > max_pixels / h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    error = w <= 0 || h <= 0 ? "image has no pixels (" + size + ")"
            : w > side || h > side
                ? "image of " + size + " pixels is larger than a GIF's " +
                      std::to_string(side) + "x" + std::to_string(side)
                : "image of " + size + " pixels exceeds the limit of " +
                      std::to_string(max_pixels) + " pixels";
    return false;
  }
  if (maxval < 1 || maxval > 65535) {
    error = "bad maxval " + std::to_string(maxval);
    return false;
  }
  const int channels = kind == '3' ? 3 : 1;
  const size_t samples = static_cast<size_t>(w * h) * channels;
  // What the data must hold at the least: P4 a byte per 8 pixels of a row,
  // P1 a digit per pixel, P2 and P3 a digit and a separator per sample.
  const size_t row_bytes = static_cast<size_t>((w + 7) / 8);
  const size_t least = kind == '4'   ? row_bytes * static_cast<size_t>(h)
                       : kind == '1' ? samples
                                     : samples * 2 - 1;
  if (kind == '4') in.step();  // the one whitespace byte after the header
  if (least > in.left()) {
    error = "truncated pixel data: " + std::to_string(w) + "x" +
            std::to_string(h) + " needs at least " + std::to_string(least) +
            " bytes, the file has " + std::to_string(in.left());
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = channels;
  out.pixels.resize(samples);
  if (kind == '4') {
    const uint8_t* p = bytes.data() + in.at();
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const bool black = (p[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
        out.pixels[y * w + x] = black ? 0 : 255;
      }
    return true;
  }
  for (size_t i = 0; i < samples; ++i) {
    int64_t v = 0;
    if (!in.number(v, kind == '1' ? 1 : 10)) {
      error = "truncated pixel data: sample " + std::to_string(i) + " of " +
              std::to_string(samples) + " is missing";
      out = Image();
      return false;
    }
    if (v > maxval) {
      error = "sample above maxval";
      out = Image();
      return false;
    }
    out.pixels[i] = kind == '1'
                        ? (v ? 0 : 255)
                        : static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  }
  return true;
}

}  // namespace zoqgif
