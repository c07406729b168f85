// corpus.hpp - the inputs every benchmark runs on.
//
// A raster is a GIF file and the colour indices of its images, with the
// colour depth (bits per pixel, 1 to 8) that a GIF writer would give its
// colour map. Generated rasters, one image each, cover the shapes that
// stress an LZW codec differently; real GIFs, when a folder of them is
// present, are added as they are, every image of an animation included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif_io.hpp"

namespace bench {

struct Raster {
  std::string name;
  int width = 0;  // a generated raster's size; for a file, its first image's
  int height = 0;
  int bits = 8;                       // colour map depth, 1 to 8
  std::vector<unsigned char> pixels;  // every image's, one after another,
                                      // each in stream order
  std::vector<unsigned char> gif;     // a whole GIF file of this picture
  std::vector<ImageInfo> images;      // where gif's images lie
  bool from_file = false;             // gif was read, not written by giflib
  size_t pixel_count() const { return pixels.size(); }
  // Image k's pixels start at this index of pixels.
  size_t pixel_offset(size_t k) const {
    size_t off = 0;
    for (size_t i = 0; i < k; i++)
      off += static_cast<size_t>(images[i].width) * images[i].height;
    return off;
  }
};

// The generated corpus, in a fixed order. Deterministic: the same pixels on
// every run and machine. Each raster's gif is written by giflib.
std::vector<Raster> generated_corpus();

// The generated inputs' names, and one of them alone; false for an unknown
// name.
std::vector<std::string> generated_names();
bool generated_raster(const std::string& name, Raster* out);

// Every *.gif in dir that giflib can read, named "file:<name>"; gif holds
// the file, pixels its images. A missing or empty dir yields nothing.
std::vector<Raster> file_corpus(const std::string& dir);

}  // namespace bench
