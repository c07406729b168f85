/*
 * Reads offsets and screen sizes from command-line text and lays frames out on one screen.
 * split_offset and parse_screen take their numbers through digits, so no sign gets in and nothing
 * passes kMaxSide. screen_for works out the smallest screen for a set of offsets, and place copies
 * one frame onto a screen of a given size.
 */
#include "picture/placement.hpp"

#include <algorithm>
#include <cstring>

namespace zoqgif {

namespace {

// Reads s from `from` up to, not including, `to`; n is left alone on failure. The limit of 5
// digits holds v to 99999, so it cannot overflow before the kMaxSide test.
bool digits(const std::string& s, size_t from, size_t to, int& n) {
  if (from >= to || to - from > 5) return false;
  int v = 0;
  for (size_t i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (v > kMaxSide) return false;
  n = v;
  return true;
}

}  // namespace

void split_offset(const std::string& arg, std::string& path,
                  std::optional<Offset>& offset) {
  path = arg;
  offset.reset();
  // The last @ counts, so a@b@3,4 gives the path a@b; an @ in first place would leave no path.
  const size_t at = arg.rfind('@');
  if (at == std::string::npos || at == 0) return;
  const size_t comma = arg.find(',', at);
  Offset o;
  if (comma == std::string::npos || !digits(arg, at + 1, comma, o.x) ||
      !digits(arg, comma + 1, arg.size(), o.y))
    return;
  path = arg.substr(0, at);
  offset = o;
}

bool parse_screen(const std::string& value, int& width, int& height,
                  std::string& error) {
  const size_t x = value.find('x');
  int w = 0, h = 0;
  if (x == std::string::npos || !digits(value, 0, x, w) ||
      !digits(value, x + 1, value.size(), h) || w == 0 || h == 0) {
    error = "--screen: \"" + value + "\" is not WxH, with sides 1 to 65535";
    return false;
  }
  width = w;
  height = h;
  return true;
}

bool screen_for(const std::vector<std::pair<int, int>>& sizes,
                const std::vector<Offset>& offsets, int& width, int& height,
                std::string& error) {
  int64_t w = 0, h = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Inputs beyond the end of `offsets` sit at 0,0.
    const Offset o = i < offsets.size() ? offsets[i] : Offset{};
    w = std::max<int64_t>(w, int64_t{o.x} + sizes[i].first);
    h = std::max<int64_t>(h, int64_t{o.y} + sizes[i].second);
  }
  if (w > kMaxSide || h > kMaxSide) {
    error = "the inputs at their offsets need a " + std::to_string(w) + "x" +
            std::to_string(h) + " screen; a GIF's sides go up to 65535";
    return false;
  }
  width = int(w);
  height = int(h);
  return true;
}

RgbaFrame place(const RgbaFrame& f, Offset at, int width, int height,
                bool* clipped) {
  RgbaFrame out;
  out.width = width;
  out.height = height;
  out.pixels.assign(size_t(width) * height * 4, 0);
  // Clamping the origin keeps width - x0 from going negative: on a screen 10 wide, a frame 8 wide
  // at x 6 copies 4 columns, and at x 12 none.
  const int x0 = std::min(at.x, width), y0 = std::min(at.y, height);
  const int w = std::min(f.width, width - x0);
  const int h = std::min(f.height, height - y0);
  if (clipped) *clipped = w < f.width || h < f.height;
  for (int y = 0; y < h && w > 0; ++y)
    std::memcpy(&out.pixels[(size_t(y0 + y) * width + x0) * 4],
                &f.pixels[size_t(y) * f.width * 4], size_t(w) * 4);
  return out;
}

}  // namespace zoqgif
