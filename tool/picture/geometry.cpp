/*
 * Parses the values of the geometry options, works out the sizes they lead to, and applies them to
 * RGBA frames. The parsers walk a string with a shared position that number_at and take move
 * forward, and write their result only once the whole value has been accepted. edited_size
 * predicts without pixels the size that apply_geometry produces, so the two must keep the same
 * order of steps and both lean on resized_size. Each pixel operation reads one frame and builds
 * another.
 */
#include "picture/geometry.hpp"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zoqgif {

namespace {

// A run of decimal digits at s[at], at most kMaxSide; advances `at`.
bool number_at(const std::string& s, size_t& at, int& n) {
  const size_t start = at;
  int64_t v = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + (s[at] - '0');
    // Tested after each digit, so v never passes 655359 and a long run of digits cannot overflow.
    if (v > kMaxSide) return false;
    ++at;
  }
  n = static_cast<int>(v);
  // False when there was no digit at all, so an empty number is not read as 0.
  return at > start;
}

// Steps over c if it is next; otherwise `at` stays put, which lets a caller try something else at
// the same place.
bool take(const std::string& s, size_t& at, char c) {
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

bool parse_crop(const std::string& value, CropRect& out, std::string& error) {
  CropRect r;
  size_t at = 0;
  bool ok;
  if (value.find(',') != std::string::npos) {
    // X,Y+WxH, as gifsicle writes it.
    ok = number_at(value, at, r.x) && take(value, at, ',') &&
         number_at(value, at, r.y) && take(value, at, '+') &&
         number_at(value, at, r.width) && take(value, at, 'x') &&
         number_at(value, at, r.height);
  } else {
    // WxH+X+Y, as ImageMagick writes it.
    ok = number_at(value, at, r.width) && take(value, at, 'x') &&
         number_at(value, at, r.height) && take(value, at, '+') &&
         number_at(value, at, r.x) && take(value, at, '+') &&
         number_at(value, at, r.y);
  }
  // Characters left over after the last number make the value wrong, so "1,2+3x4z" is refused.
  if (!ok || at != value.size()) {
    error = "--crop: " + quoted(value) +
            " is not X,Y+WxH (or WxH+X+Y), with sides up to 65535";
    return false;
  }
  if (r.width == 0 || r.height == 0) {
    error = "--crop: " + quoted(value) + " has no area";
    return false;
  }
  out = r;
  return true;
}

bool check_crop(const CropRect& r, int width, int height, std::string& error) {
  // Summed in 64 bits, so x + width cannot wrap round and pass. A crop that ends exactly on the
  // screen's edge is allowed.
  if (int64_t{r.x} + r.width <= width && int64_t{r.y} + r.height <= height)
    return true;
  error = "--crop: " + std::to_string(r.x) + "," + std::to_string(r.y) + "+" +
          std::to_string(r.width) + "x" + std::to_string(r.height) +
          " reaches outside the " + std::to_string(width) + "x" +
          std::to_string(height) + " screen";
  return false;
}

bool parse_rotate(const std::string& value, int& degrees, std::string& error) {
  if (value == "90" || value == "180" || value == "270") {
    degrees = std::stoi(value);
    return true;
  }
  error = "--rotate: " + quoted(value) + " is not 90, 180 or 270";
  return false;
}

bool parse_flip(const std::string& value, Flip& out, std::string& error) {
  if (value == "h" || value == "horizontal") {
    out = Flip::kHorizontal;
    return true;
  }
  if (value == "v" || value == "vertical") {
    out = Flip::kVertical;
    return true;
  }
  error = "--flip: " + quoted(value) + " is not h or v";
  return false;
}

bool parse_resize(const std::string& option, const std::string& value,
                  ResizeSpec& out, std::string& error) {
  ResizeSpec r;
  r.fit = option == "--resize-fit";
  size_t at = 0;
  int n = 0;
  // A side may be left out, or given as _ (gifsicle's spelling).
  auto side = [&](std::optional<int>& s) {
    // Returns true with the side unset, as does a side with nothing written; only a bad number or
    // 0 fails here.
    if (take(value, at, '_')) return true;
    if (at < value.size() && value[at] >= '0' && value[at] <= '9') {
      if (!number_at(value, at, n) || n == 0) return false;
      s = n;
    }
    return true;
  };
  // The sides are optional one by one, so "x" and "_x_" parse this far and are turned down by the
  // test that at least one is set. "200x" gives width 200 and no height.
  const bool ok = side(r.width) && take(value, at, 'x') && side(r.height) &&
                  at == value.size() && (r.width || r.height) &&
                  (!r.fit || (r.width && r.height));
  if (!ok) {
    error = option + ": " + quoted(value) + " is not " +
            (r.fit ? "WxH" : "WxH, Wx or xH") + ", with sides 1 to 65535";
    return false;
  }
  out = r;
  return true;
}

void resized_size(const ResizeSpec& r, int width, int height, int& out_width,
                  int& out_height) {
  // The unchanged size is the answer for an empty frame, and for a fit whose box is already large
  // enough.
  out_width = width;
  out_height = height;
  if (width <= 0 || height <= 0) return;
  // A thin picture never loses a side: 1000x1 resized to width 10 has a height of 0.01, which
  // rounds to 0 and is raised to 1.
  auto scaled = [](int side, double by) {
    const double v = std::round(side * by);
    return static_cast<int>(std::clamp(v, 1.0, double{kMaxSide}));
  };
  if (r.fit) {
    // The tighter side decides. 400x300 in a 200x200 box gives min(0.5, 0.667) = 0.5, so 200x150.
    const double by =
        std::min(double(*r.width) / width, double(*r.height) / height);
    if (by >= 1) return;
    // Held to the box, so that rounding cannot push a side past it.
    out_width = std::min(*r.width, scaled(width, by));
    out_height = std::min(*r.height, scaled(height, by));
  } else if (r.width && r.height) {
    out_width = *r.width;
    out_height = *r.height;
  } else if (r.width) {
    out_width = *r.width;
    out_height = scaled(height, double(*r.width) / width);
  } else {
    out_height = *r.height;
    out_width = scaled(width, double(*r.height) / height);
  }
}

void edited_size(const Geometry& g, int width, int height, int& out_width,
                 int& out_height) {
  int w = width, h = height;
  if (g.crop) {
    w = g.crop->width;
    h = g.crop->height;
  }
  // A quarter turn exchanges the sides before the resize sees them, since resize sizes refer to
  // the turned picture. A flip leaves the size alone and has no step here.
  if (g.rotate == 90 || g.rotate == 270) std::swap(w, h);
  // w and h go in by value and come back by reference, so using them for both is sound.
  if (g.resize) resized_size(*g.resize, w, h, w, h);
  out_width = w;
  out_height = h;
}

RgbaFrame crop(const RgbaFrame& f, const CropRect& r) {
  RgbaFrame out;
  // The corner is held inside the frame and the sides are cut to what remains, so the row copies
  // below stay within the source even if check_crop was not called.
  const int x0 = std::clamp(r.x, 0, f.width), y0 = std::clamp(r.y, 0, f.height);
  out.width = std::min(r.width, f.width - x0);
  out.height = std::min(r.height, f.height - y0);
  out.pixels.resize(size_t(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(&out.pixels[size_t(y) * out.width * 4],
                &f.pixels[(size_t(y0 + y) * f.width + x0) * 4],
                size_t(out.width) * 4);
  return out;
}

RgbaFrame rotate(const RgbaFrame& f, int degrees) {
  if (degrees != 90 && degrees != 180 && degrees != 270) return f;
  RgbaFrame out;
  const bool quarter = degrees != 180;
  out.width = quarter ? f.height : f.width;
  out.height = quarter ? f.width : f.height;
  out.pixels.resize(f.pixels.size());
  const uint32_t* from = reinterpret_cast<const uint32_t*>(f.pixels.data());
  // Walks the source and computes each pixel's target. In a 3x2 frame turned by 90 the result is
  // 2x3, and (0, 0) lands at (1, 0), the top right; turned by 270 it lands at (0, 2), the bottom
  // left.
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      // Where (x, y) lands, clockwise.
      int nx, ny;
      if (degrees == 90) {
        nx = f.height - 1 - y;
        ny = x;
      } else if (degrees == 180) {
        nx = f.width - 1 - x;
        ny = f.height - 1 - y;
      } else {
        nx = y;
        ny = f.width - 1 - x;
      }
      std::memcpy(&out.pixels[(size_t(ny) * out.width + nx) * 4],
                  from + size_t(y) * f.width + x, 4);
    }
  return out;
}

RgbaFrame flip(const RgbaFrame& f, Flip how) {
  // The copy gives the right size; pixels are then read from f, never from out, so no row is read
  // after it was overwritten.
  RgbaFrame out = f;
  const size_t row = size_t(f.width) * 4;
  for (int y = 0; y < f.height; ++y) {
    uint8_t* to = &out.pixels[size_t(y) * row];
    if (how == Flip::kVertical) {
      std::memcpy(to, &f.pixels[size_t(f.height - 1 - y) * row], row);
    } else {
      const uint8_t* from = &f.pixels[size_t(y) * row];
      for (int x = 0; x < f.width; ++x)
        std::memcpy(to + size_t(x) * 4, from + size_t(f.width - 1 - x) * 4, 4);
    }
  }
  return out;
}

bool resize(const RgbaFrame& f, int out_width, int out_height, RgbaFrame& out) {
  out.width = out_width;
  out.height = out_height;
  out.pixels.assign(size_t(out_width) * out_height * 4, 0);
  if (f.width <= 0 || f.height <= 0 || out_width <= 0 || out_height <= 0)
    return true;
  // sRGB in and out, resampled in linear light; the library weights each
  // pixel by its alpha (resampling premultiplied colours), so a fully
  // transparent pixel adds nothing to the colour beside it. The filters
  // are ImageMagick's choices, or the nearest the library has: Mitchell
  // when enlarging or where there is transparency, else Catmull-Rom (for
  // its Lanczos).
  bool transparency = false;
  for (size_t i = 3; i < f.pixels.size() && !transparency; i += 4)
    transparency = f.pixels[i] != 255;
  // Both sides must shrink or stay for the sharper filter; growth on either one counts as
  // enlarging.
  const bool shrinking = out_width <= f.width && out_height <= f.height;
  const stbir_filter filter = shrinking && !transparency
                                  ? STBIR_FILTER_CATMULLROM
                                  : STBIR_FILTER_MITCHELL;
  // A stride of 0 means tightly packed rows, 4 is the channel count and 3 the index of alpha.
  // Flags of 0 tell the library that the colours are not premultiplied, so it does the weighting
  // itself.
  return stbir_resize_uint8_generic(f.pixels.data(), f.width, f.height, 0,
                                    out.pixels.data(), out_width, out_height, 0,
                                    4, 3, 0, STBIR_EDGE_CLAMP, filter,
                                    STBIR_COLORSPACE_SRGB, nullptr) == 1;
}

bool apply_geometry(const Geometry& g, const RgbaFrame& f, RgbaFrame& out) {
  RgbaFrame cur = g.crop ? crop(f, *g.crop) : f;
  if (g.rotate) cur = rotate(cur, g.rotate);
  if (g.flip) cur = flip(cur, *g.flip);
  if (g.resize) {
    int w, h;
    // Measured on the frame as cropped and turned, not on f.
    resized_size(*g.resize, cur.width, cur.height, w, h);
    // At an equal size the resampling is skipped, which keeps every pixel exactly as it was.
    if (w != cur.width || h != cur.height) {
      RgbaFrame r;
      // out has not been touched yet, so a failure leaves the caller's frame alone.
      if (!resize(cur, w, h, r)) return false;
      cur = std::move(r);
    }
  }
  out = std::move(cur);
  return true;
}

}  // namespace zoqgif
