/*
 * Makes benchmark rasters in two opposite directions. A generated raster starts as colour indices:
 * a recipe fills pixels, then attach_giflib_file has giflib write the GIF and find_images locate
 * the image data in it. A raster from a folder starts as bytes: find_images sizes the pixel buffer
 * and giflib's decoder fills it. In both cases pixels, gif and images must describe the same
 * picture, so pixels may not change once the file is attached. Random draws come from generators
 * local to each maker with fixed seeds, so building one raster does not affect another.
 */
#include "corpus.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gif_io.hpp"

namespace bench {
namespace {

// Small, fixed generator so that the corpus is the same everywhere.
class Rng {
 public:
  // The seed is the whole state, so equal seeds give equal sequences.
  explicit Rng(uint64_t seed) : s_(seed) {}
  // SplitMix64: the state moves on by a fixed odd constant, and the shifts and multiplications
  // scramble a copy of it. Unsigned wraparound is part of the algorithm.
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
  // result can be 0 but stays below 1.
  double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  // n must be positive: zero would divide by zero. The result lies in 0..n-1.
  int below(int n) { return static_cast<int>(next() % n); }

 private:
  uint64_t s_;
};

// Index 0 everywhere; the cast widens the product before it can overflow an int.
Raster blank(const std::string& name, int w, int h, int bits) {
  Raster r;
  r.name = name;
  r.width = w;
  r.height = h;
  r.bits = bits;
  r.pixels.assign(static_cast<size_t>(w) * h, 0);
  return r;
}

// A synthetic photograph: smooth colour fields, a few soft discs and sensor
// grain, as floating-point RGB in 0..255.
std::vector<float> photo_rgb(int w, int h, uint64_t seed) {
  Rng rng(seed);
  struct Disc {
    double x, y, r, cr, cg, cb;
  };
  std::vector<Disc> discs;
  // Braced initialisers are evaluated left to right, so the six draws for a disc come in a fixed
  // order. As arguments of an ordinary call their order would be up to the compiler, and the
  // pictures could differ.
  for (int i = 0; i < 12; i++)
    discs.push_back({rng.uniform() * w, rng.uniform() * h,
                     (0.05 + 0.2 * rng.uniform()) * std::min(w, h),
                     rng.uniform() * 255, rng.uniform() * 255,
                     rng.uniform() * 255});
  std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      double c[3] = {128 + 90 * std::sin(6.0 * u + 2.0 * v),
                     128 + 90 * std::sin(4.0 * v - 3.0 * u + 1.0),
                     128 + 90 * std::cos(5.0 * (u + v))};
      // Discs are blended in list order, so a later one covers an earlier one where they overlap.
      for (const Disc& d : discs) {
        double dist = std::hypot(x - d.x, y - d.y) / d.r;
        if (dist < 1.0) {
          // The weight falls from 1 at the centre to 0 at the rim, which leaves no hard edge. At
          // half the radius it is 0.75, so the colour moves three quarters of the way to the
          // disc's.
          double a = 1.0 - dist * dist;
          c[0] += a * (d.cr - c[0]);
          c[1] += a * (d.cg - c[1]);
          c[2] += a * (d.cb - c[2]);
        }
      }
      float* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Grain of up to 8 either way can push a value slightly past 0 or 255; dither clamps the
      // level it picks.
      for (int k = 0; k < 3; k++)
        p[k] = static_cast<float>(c[k] + (rng.uniform() - 0.5) * 16);
    }
  }
  return rgb;
}

// Floyd-Steinberg error diffusion of `value` (one channel per pixel) onto
// `levels` evenly spaced levels; returns the level index of each pixel.
std::vector<int> dither(std::vector<float> value, int w, int h, int levels) {
  std::vector<int> out(value.size());
  // levels must be at least 2. With 8 levels the step is about 36.43: a value of 100 rounds to
  // level 3 (109.29), and of the error of -9.29 the right neighbour receives about -4.06.
  double step = 255.0 / (levels - 1);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      size_t i = static_cast<size_t>(y) * w + x;
      int q = static_cast<int>(std::lround(value[i] / step));
      // Error carried in from neighbours can take a value beyond the end levels, so the index is
      // limited here.
      q = std::clamp(q, 0, levels - 1);
      out[i] = q;
      float err = static_cast<float>(value[i] - q * step);
      // The four shares add up to 16/16 and go to pixels not yet visited, which is why value is a
      // private copy and the scan order matters. Shares that would fall outside the picture are
      // dropped.
      if (x + 1 < w) value[i + 1] += err * 7 / 16;
      if (y + 1 < h) {
        if (x > 0) value[i + w - 1] += err * 3 / 16;
        value[i + w] += err * 5 / 16;
        if (x + 1 < w) value[i + w + 1] += err * 1 / 16;
      }
    }
  }
  return out;
}

std::vector<float> channel(const std::vector<float>& rgb, int k) {
  std::vector<float> c(rgb.size() / 3);
  for (size_t i = 0; i < c.size(); i++) c[i] = rgb[3 * i + k];
  return c;
}

// 256 colours: 8 levels of red, 8 of green, 4 of blue, each dithered.
Raster photo(const std::string& name, int w, int h, uint64_t seed) {
  Raster r = blank(name, w, h, 8);
  auto rgb = photo_rgb(w, h, seed);
  auto red = dither(channel(rgb, 0), w, h, 8);
  auto green = dither(channel(rgb, 1), w, h, 8);
  auto blue = dither(channel(rgb, 2), w, h, 4);
  // Packs three bits of red, three of green and two of blue into one byte; the largest index is
  // 7*32 + 7*4 + 3 = 255.
  for (size_t i = 0; i < r.pixels.size(); i++)
    r.pixels[i] =
        static_cast<unsigned char>(red[i] * 32 + green[i] * 4 + blue[i]);
  return r;
}

// The photograph's brightness dithered onto 2^bits grey levels; giflib gives
// it code size `bits`.
Raster grey_dither(int bits, int w, int h) {
  Raster r = blank("codesize" + std::to_string(bits), w, h, bits);
  // The seed depends on bits, so each depth gets a different photograph.
  auto rgb = photo_rgb(w, h, 40 + bits);
  std::vector<float> luma(r.pixels.size());
  for (size_t i = 0; i < luma.size(); i++)
    luma[i] =
        0.3f * rgb[3 * i] + 0.59f * rgb[3 * i + 1] + 0.11f * rgb[3 * i + 2];
  auto q = dither(std::move(luma), w, h, 1 << bits);
  for (size_t i = 0; i < q.size(); i++)
    r.pixels[i] = static_cast<unsigned char>(q[i]);
  return r;
}

// A diagonal ramp through all 256 indices, with no dithering: runs of a few
// pixels that shift by one each row.
Raster gradient(int w, int h) {
  Raster r = blank("gradient", w, h, 8);
  // Multiplying before dividing keeps the integer ramp fine. In the last corner of 800x600 both
  // terms are 255, and half their sum is 255, so the index fits a byte.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      r.pixels[static_cast<size_t>(y) * w + x] =
          static_cast<unsigned char>((x * 256 / w + y * 256 / h) / 2);
  return r;
}

// A desktop capture: flat background, windows with borders and title bars,
// lines of small glyphs; 16 colours.
Raster screenshot(int w, int h) {
  Raster r = blank("screen", w, h, 4);
  Rng rng(7);
  // Paints a half-open rectangle clipped to the picture, so callers may pass windows that hang
  // over an edge.
  auto fill = [&](int x0, int y0, int x1, int y1, int colour) {
    for (int y = std::max(0, y0); y < std::min(h, y1); y++)
      for (int x = std::max(0, x0); x < std::min(w, x1); x++)
        r.pixels[static_cast<size_t>(y) * w + x] =
            static_cast<unsigned char>(colour);
  };
  fill(0, 0, w, h, 1);
  // Glyph shapes: 64 random 5x7 bitmaps, reused like a font.
  std::vector<uint64_t> glyphs(64);
  for (auto& g : glyphs) g = rng.next();
  for (int win = 0; win < 6; win++) {
    int x0 = rng.below(w * 2 / 3), y0 = rng.below(h * 2 / 3);
    int x1 = x0 + w / 4 + rng.below(w / 3), y1 = y0 + h / 4 + rng.below(h / 3);
    // The border is a rectangle one pixel larger on each side; the body painted next leaves just
    // its rim showing.
    fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 2);
    fill(x0, y0, x1, y1, 3 + win % 3);
    fill(x0, y0, x1, y0 + 18, 8 + win % 4);
    int ink = win % 2 ? 0 : 15;
    // Text starts below the 18-pixel title bar, and a line is drawn only if its seven rows end
    // above the window's bottom.
    for (int ty = y0 + 24; ty + 7 < y1; ty += 11) {
      int len = rng.below((x1 - x0) / 6 + 1);
      for (int k = 0; k < len; k++) {
        int gx = x0 + 4 + k * 6;
        // The left margin of 4 is not counted in len, so the last cell may not fit. In a window
        // 258 wide, cell 42 starts at 256 and is cut off here.
        if (gx + 5 >= x1) break;
        if (rng.below(6) == 0) continue;  // a space
        // Bit py*5 + px is one dot, so 35 of the 64 random bits are used.
        uint64_t g = glyphs[rng.below(64)];
        for (int py = 0; py < 7; py++)
          for (int px = 0; px < 5; px++)
            if ((g >> (py * 5 + px)) & 1)
              fill(gx + px, ty + py, gx + px + 1, ty + py + 1, ink);
      }
    }
  }
  return r;
}

Raster noise(int w, int h) {
  Raster r = blank("noise", w, h, 8);
  Rng rng(3);
  for (auto& p : r.pixels) p = static_cast<unsigned char>(rng.next() >> 56);
  return r;
}

// Throws if giflib or find_images fails, since a raster without a usable file cannot be
// benchmarked. Call it after the pixels are final.
void attach_giflib_file(Raster* r) {
  GiflibEncoder enc({{r->width, r->height, r->pixels.data()}}, r->bits);
  std::string why;
  if (!enc.encode(&r->gif, &why) || !find_images(r->gif, &r->images, &why))
    throw std::runtime_error("giflib cannot write " + r->name + ": " + why);
}

}  // namespace

namespace {

// The name here serves lookup without building a picture. The raster sets its own name inside
// make, so the two must be kept equal.
struct Recipe {
  const char* name;
  Raster (*make)();
};

// Sizes are a few hundred thousand pixels: large enough that per-call costs
// vanish, small enough for short repetitions.
const Recipe kRecipes[] = {
    {"photo", [] { return photo("photo", 800, 600, 1); }},
    {"gradient", [] { return gradient(800, 600); }},
    {"screen", [] { return screenshot(1024, 768); }},
    {"noise", [] { return noise(512, 512); }},
    {"run", [] { return blank("run", 1024, 1024, 8); }},
    {"tall", [] { return photo("tall", 16, 16384, 2); }},
    {"wide", [] { return photo("wide", 16384, 16, 3); }},
    {"codesize2", [] { return grey_dither(2, 640, 480); }},
    {"codesize3", [] { return grey_dither(3, 640, 480); }},
    {"codesize4", [] { return grey_dither(4, 640, 480); }},
    {"codesize5", [] { return grey_dither(5, 640, 480); }},
    {"codesize6", [] { return grey_dither(6, 640, 480); }},
    {"codesize7", [] { return grey_dither(7, 640, 480); }},
};

}  // namespace

std::vector<std::string> generated_names() {
  std::vector<std::string> names;
  for (const Recipe& r : kRecipes) names.push_back(r.name);
  return names;
}

// *out is written only when the name matches.
bool generated_raster(const std::string& name, Raster* out) {
  for (const Recipe& r : kRecipes) {
    if (name != r.name) continue;
    *out = r.make();
    attach_giflib_file(out);
    return true;
  }
  return false;
}

std::vector<Raster> generated_corpus() {
  std::vector<Raster> c;
  for (const Recipe& r : kRecipes) {
    c.push_back(r.make());
    attach_giflib_file(&c.back());
  }
  return c;
}

std::vector<Raster> file_corpus(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<Raster> out;
  std::error_code ec;
  // The error_code overload makes a folder that cannot be examined count as missing instead of
  // throwing.
  if (dir.empty() || !fs::is_directory(dir, ec)) return out;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".gif")
      paths.push_back(e.path());
  // Directory order is unspecified; sorting keeps the inputs in the same order from run to run.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    Raster r;
    r.name = "file:" + p.filename().string();
    r.gif.assign(std::istreambuf_iterator<char>(in), {});
    r.from_file = true;
    // A file that cannot be followed is skipped without a message, as are those failing the checks
    // below.
    if (!find_images(r.gif, &r.images, nullptr)) continue;
    size_t n = 0;
    bool empty = false;
    for (const ImageInfo& img : r.images) {
      // Sums all images, because the decoder writes an animation's frames one after another into a
      // single buffer.
      n += static_cast<size_t>(img.width) * img.height;
      empty |= img.width == 0 || img.height == 0;
    }
    if (empty) continue;
    r.width = r.images[0].width;
    r.height = r.images[0].height;
    // Every file gets depth 8, whatever the size of its own colour map, so any index fits.
    r.bits = 8;
    r.pixels.assign(n, 0);
    if (!GiflibDecoder().decode(r.gif.data(), r.gif.size(), r.pixels.data(),
                                r.pixels.size()))
      continue;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace bench
