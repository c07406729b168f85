#include "picture/reduce.hpp"

#include <algorithm>

#include "picture/colours.hpp"

namespace zoqgif {
namespace {

// Distinct colours of one frame, the transparent pixel counting as one, at
// a cost that follows its pixels (a ColourCount clears a bit for each of
// the 2^24 colours, too much for each of many small frames).
size_t colours_of_frame(const uint8_t* rgba, size_t pixels) {
  std::vector<uint32_t> keys(pixels);
  for (size_t p = 0; p < pixels; ++p) keys[p] = colour_key(rgba + p * 4);
  std::sort(keys.begin(), keys.end());
  return static_cast<size_t>(std::unique(keys.begin(), keys.end()) -
                             keys.begin());
}

}  // namespace

bool fit_colours(std::vector<std::vector<uint8_t>>& frames, int width,
                 int height, int colours, double dither, ColourFit& fit,
                 std::string& error) {
  const size_t pixels = static_cast<size_t>(width) * height;
  ColourCount all;
  bool each_fits = true;
  for (const auto& f : frames) {
    all.add(f.data(), pixels);
    if (frames.size() > 1 && each_fits)
      each_fits =
          colours_of_frame(f.data(), pixels) <= static_cast<size_t>(colours);
  }
  fit = ColourFit();
  fit.before = all.count();
  if (all.count() <= static_cast<size_t>(colours) ||
      (frames.size() > 1 && each_fits))
    return true;
  std::vector<const uint8_t*> sources;
  for (const auto& f : frames) sources.push_back(f.data());
  Reduction red;
  if (!reduce_colours(sources, width, height, colours, dither, red, error))
    return false;
  ColourCount reduced;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t>& f = frames[i];
    const ReducedFrame& r = red.frames[i];
    for (size_t p = 0; p < pixels; ++p) {
      const uint8_t* c = &r.palette[r.indices[p] * 4];
      uint8_t* d = &f[p * 4];
      const bool opaque = c[3] >= 128;
      for (int k = 0; k < 3; ++k) d[k] = opaque ? c[k] : 0;
      d[3] = opaque ? 255 : 0;
    }
    reduced.add(f.data(), pixels);
  }
  fit.reduced = true;
  fit.after = reduced.count();
  fit.quality = red.quality;
  return true;
}

}  // namespace zoqgif
