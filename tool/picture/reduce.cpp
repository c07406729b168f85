/*
 * Hands all frames to reduce_colours together, then overwrites their RGBA pixels in place from the
 * palettes and indices that come back. Colours are counted before and after, for fit. When the
 * reduction fails, the frames keep their pixels and fit has only its count from before.
 */
#include "picture/reduce.hpp"

#include "picture/colours.hpp"

namespace zoqgif {
bool reduce_to_fit(std::vector<std::vector<uint8_t>>& frames, int width,
                   int height, int colours, double dither, ColourFit& fit,
                   std::string& error) {
  const size_t pixels = static_cast<size_t>(width) * height;
  ColourCount all;
  for (const auto& f : frames) all.add(f.data(), pixels);
  fit = ColourFit();
  fit.before = all.count();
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
      // Alpha becomes all or nothing: a palette entry with alpha 127 is written as 0,0,0,0, one
      // with 128 keeps its colour at 255.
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
