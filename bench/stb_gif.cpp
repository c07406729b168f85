// stb_image, built here once with its GIF decoder only.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "gif_io.hpp"

namespace bench {

void StbFree::operator()(unsigned char* p) const { stbi_image_free(p); }

StbPixels stb_decode(const unsigned char* gif, size_t size, int* w, int* h) {
  int channels = 0;
  // The last argument asks for four bytes per pixel whatever the file holds, so a 2 x 3 picture
  // gives 24 bytes; channels is only a required output.
  return StbPixels(
      stbi_load_from_memory(gif, static_cast<int>(size), w, h, &channels, 4));
}

StbPixels stb_decode_frames(const unsigned char* gif, size_t size, int* w,
                            int* h, int* frames) {
  int channels = 0;
  int* delays = nullptr;
  // Frames lie back to back in one block, each w * h * 4 bytes: at 10 x 10, frame 1 starts at byte
  // 400.
  StbPixels p(stbi_load_gif_from_memory(gif, static_cast<int>(size), &delays, w,
                                        h, frames, &channels, 4));
  stbi_image_free(delays);
  return p;
}

// The reason is not cleared by a later success, so read it only after a decode returned null.
const char* stb_failure() { return stbi_failure_reason(); }

}  // namespace bench
