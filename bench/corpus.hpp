// corpus.hpp - the inputs every benchmark runs on.
//
// A raster is a picture of colour indices, top row first, with the colour
// depth (bits per pixel, 1 to 8) that a GIF writer would give its colour map.
// Generated rasters cover the shapes that stress an LZW codec differently;
// real GIFs, when a folder of them is present, are added as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Raster {
  std::string name;
  int width = 0;
  int height = 0;
  int bits = 8;                       // colour map depth, 1 to 8
  std::vector<unsigned char> pixels;  // width * height, top row first
  std::vector<unsigned char> gif;     // a whole GIF file of this picture
  bool from_file = false;             // gif was read, not written by giflib
  bool interlaced = false;            // rows in gif's stream are interlaced
  size_t pixel_count() const { return pixels.size(); }
};

// The generated corpus, in a fixed order. Deterministic: the same pixels on
// every run and machine. Each raster's gif is written by giflib.
std::vector<Raster> generated_corpus();

// The generated inputs' names, and one of them alone; false for an unknown
// name.
std::vector<std::string> generated_names();
bool generated_raster(const std::string& name, Raster* out);

// Every *.gif in dir whose first image giflib can read, named "file:<name>";
// gif holds the file, pixels its first image in stream order. A missing or
// empty dir yields nothing.
std::vector<Raster> file_corpus(const std::string& dir);

}  // namespace bench
