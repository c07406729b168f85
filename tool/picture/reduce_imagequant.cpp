// reduce_colours through libimagequant: one histogram of every frame, one
// palette for all of them, each frame remapped with dithering.
#include <dlfcn.h>
#include <libimagequant.h>

#include <memory>

#include "picture/reduce.hpp"

namespace zoqgif {
namespace {

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using Liq = std::unique_ptr<T, LiqDeleter>;

// libimagequant runs on OpenMP's threads, as many as there are cores
// unless told otherwise. The runtime came in with libimagequant, so its
// setter is looked up rather than linked (each compiler has its own).
void set_threads(int threads) {
  if (threads <= 0) return;
  using Set = void (*)(int);
  if (void* f = dlsym(RTLD_DEFAULT, "omp_set_num_threads"))
    reinterpret_cast<Set>(f)(threads);
}

}  // namespace

bool can_reduce_colours() { return true; }

bool reduce_colours(const std::vector<const uint8_t*>& frames, int width,
                    int height, int colours, double dither, Reduction& out,
                    std::string& error, int threads) {
  out = Reduction();
  set_threads(threads);
  Liq<liq_attr> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), colours) != LIQ_OK) {
    error = "the quantizer cannot start";
    return false;
  }
  Liq<liq_histogram> hist(liq_histogram_create(attr.get()));
  std::vector<Liq<liq_image>> images;
  for (const uint8_t* f : frames) {
    images.emplace_back(liq_image_create_rgba(attr.get(), f, width, height, 0));
    if (!images.back() || !hist ||
        liq_histogram_add_image(hist.get(), attr.get(), images.back().get()) !=
            LIQ_OK) {
      error = "the quantizer cannot take a picture of " +
              std::to_string(width) + "x" + std::to_string(height);
      return false;
    }
  }
  liq_result* raw = nullptr;
  if (liq_histogram_quantize(hist.get(), attr.get(), &raw) != LIQ_OK) {
    error = "the quantizer failed";
    return false;
  }
  Liq<liq_result> result(raw);
  liq_set_dithering_level(result.get(), static_cast<float>(dither));
  const size_t n = static_cast<size_t>(width) * height;
  for (auto& image : images) {
    ReducedFrame f;
    f.indices.resize(n);
    if (liq_write_remapped_image(result.get(), image.get(), f.indices.data(),
                                 n) != LIQ_OK) {
      error = "the quantizer could not remap a picture";
      return false;
    }
    // The palette as this remapping left it.
    const liq_palette* pal = liq_get_palette(result.get());
    for (unsigned i = 0; i < pal->count; ++i)
      f.palette.insert(f.palette.end(), {pal->entries[i].r, pal->entries[i].g,
                                         pal->entries[i].b, pal->entries[i].a});
    out.frames.push_back(std::move(f));
  }
  out.quality = liq_get_remapping_quality(result.get());
  if (out.quality < 0) out.quality = liq_get_quantization_quality(result.get());
  return true;
}

}  // namespace zoqgif
