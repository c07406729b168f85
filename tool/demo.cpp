#include "demo.hpp"

#include <algorithm>
#include <cmath>

namespace zoqgif {
namespace {

// Palette layout.
constexpr int kSky = 0;      // 64 entries: deep blue to pale cyan
constexpr int kSun = 64;     // 64 entries: red to yellow
constexpr int kGreen = 128;  // 64 entries: dark to light green
constexpr int kGrey = 192;   // 32 entries: black to white
constexpr int kHue = 224;    // 32 saturated hues

uint8_t clamp8(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
}

void ramp(Palette& p, int first, int n, const double a[3], const double b[3]) {
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / (n - 1);
    for (int c = 0; c < 3; ++c)
      p[(first + i) * 3 + c] = clamp8(a[c] + (b[c] - a[c]) * t);
  }
}

Palette make_palette() {
  Palette p(256 * 3);
  const double sky0[3] = {10, 20, 90}, sky1[3] = {190, 235, 255};
  const double sun0[3] = {170, 20, 10}, sun1[3] = {255, 240, 120};
  const double grn0[3] = {10, 50, 10}, grn1[3] = {160, 220, 90};
  const double blk[3] = {0, 0, 0}, wht[3] = {255, 255, 255};
  ramp(p, kSky, 64, sky0, sky1);
  ramp(p, kSun, 64, sun0, sun1);
  ramp(p, kGreen, 64, grn0, grn1);
  ramp(p, kGrey, 32, blk, wht);
  for (int i = 0; i < 32; ++i) {
    const double h = i / 32.0 * 6.0;
    const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    double rgb[3] = {0, 0, 0};
    const int sector = static_cast<int>(h);
    const int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1},
                             {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    rgb[order[sector][0]] = 1;
    rgb[order[sector][1]] = x;
    for (int c = 0; c < 3; ++c) p[(kHue + i) * 3 + c] = clamp8(rgb[c] * 255);
  }
  return p;
}

// A repeatable pseudo-random value for a pixel, 0 to 255.
int noise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u +
               static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<int>((h ^ (h >> 16)) & 255);
}

// A step along a ramp of n entries for t in [0, 1], randomly dithered as a
// scanned picture would be.
int dithered(int first, int n, double t, int x, int y) {
  const int v = static_cast<int>(t * (n - 1) * 16) + (noise(x, y) & 15);
  return first + std::clamp(v / 16, 0, n - 1);
}

}  // namespace

Picture demo_picture(int width, int height) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.palette = make_palette();
  pic.indices.assign(static_cast<size_t>(width) * height, 0);
  auto at = [&](int x, int y) -> uint8_t& {
    return pic.indices[static_cast<size_t>(y) * width + x];
  };
  const double w = width, h = height;
  const int horizon = static_cast<int>(h * 0.58);

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int c;
      if (y < horizon) {
        // Sky gradient, then a sun with a radial gradient.
        c = dithered(kSky, 64, 1.0 - y / (double)horizon, x, y);
        const double dx = x - w * 0.74, dy = y - h * 0.22;
        const double r = std::sqrt(dx * dx + dy * dy) / (w * 0.09);
        if (r < 1) c = dithered(kSun, 64, 1.0 - r, x, y);
        // Mountains: flat grey silhouettes.
        const double ridge = h * 0.40 + h * 0.06 * std::sin(x / w * 9.0) +
                             h * 0.03 * std::sin(x / w * 23.0 + 1.0);
        if (y > ridge) c = kGrey + 10 + (y > ridge + h * 0.08 ? 3 : 0);
      } else {
        // Fields in perspective: flat bands of green, a checkerboard.
        const double depth = (y - horizon + 1) / (h - horizon);
        const int band = static_cast<int>(std::log(depth * 40 + 1) * 4);
        const int col = static_cast<int>((x - w / 2) / (depth * w * 0.1 + 1));
        c = kGreen + 20 + ((band + col) & 1) * 18 + (band % 3) * 6;
        if (noise(x, y) < 40) c += noise(y, x) % 5 - 2;  // grass
      }
      at(x, y) = static_cast<uint8_t>(c);
    }
  }

  // A house: flat walls, roof and windows.
  const int hx = static_cast<int>(w * 0.55), hy = horizon - height / 12;
  const int hw = width / 6, hh = height / 6;
  for (int y = hy; y < hy + hh && y < height; ++y)
    for (int x = hx; x < hx + hw && x < width; ++x) {
      const bool window = ((x - hx) % (hw / 4) > hw / 16) &&
                          ((y - hy) % (hh / 3) > hh / 10) &&
                          ((y - hy) < hh * 2 / 3);
      at(x, y) = static_cast<uint8_t>(window ? kSky + 50 : kGrey + 26);
    }
  for (int y = hy - hh / 2; y < hy; ++y)
    for (int x = hx; x < hx + hw; ++x)
      if (std::abs(x - hx - hw / 2) < (y - (hy - hh / 2)) * hw / hh)
        at(x, y) = static_cast<uint8_t>(kSun + 8);

  // Fine detail: a framed Mandelbrot inset.
  const int mw = width * 3 / 10, mh = height * 3 / 10;
  const int mx = width / 20, my = height - mh - height / 20;
  for (int y = my - 3; y < my + mh + 3; ++y)
    for (int x = mx - 3; x < mx + mw + 3; ++x) at(x, y) = kGrey + 31;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const double cr = -2.1 + 2.8 * x / mw, ci = -1.05 + 2.1 * y / mh;
      double zr = 0, zi = 0;
      int i = 0;
      for (; i < 96 && zr * zr + zi * zi < 4; ++i) {
        const double t = zr * zr - zi * zi + cr;
        zi = 2 * zr * zi + ci;
        zr = t;
      }
      at(mx + x, my + y) =
          static_cast<uint8_t>(i == 96 ? kGrey : kHue + (i * 3) % 32);
    }

  // A strip of pseudo-random glyphs, like a caption.
  uint32_t seed = 12345;
  const int gy = height - height / 14;
  for (int g = 0; g < 40; ++g) {
    const int gx = width * 2 / 5 + g * 11;
    for (int row = 0; row < 7; ++row) {
      seed = seed * 1103515245u + 12345u;
      for (int bit = 0; bit < 5; ++bit)
        if ((seed >> (16 + bit)) & 1) {
          const int x = gx + bit, y = gy + row;
          if (x < width && y < height) at(x, y) = kGrey + 2;
        }
    }
  }
  // A swatch of the whole palette along the bottom edge.
  const int sw = std::max(1, width / 256), sy = height - height / 60;
  for (int y = sy; y < height; ++y)
    for (int x = 0; x < 256 * sw && x < width; ++x)
      at(x, y) = static_cast<uint8_t>(x / sw);
  return pic;
}

}  // namespace zoqgif
