// Pictures in and out: PNG through libpng, and the PAM, PPM and PGM
// formats; JPEG and the other PNM formats in (jpeg_reader, pnm_reader). Input
// is recognised by its first bytes; the output's format is the caller's choice
// (its --format, or the file name's extension). Readers take the bytes in
// memory and writers go through the tool's one output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"
#include "io/files.hpp"

namespace zoqgif {

struct Image {
  int width = 0, height = 0;
  // 1 grey, 3 RGB, 4 RGBA; a paletted image has 1 (an index per pixel).
  int channels = 0;
  // Rows top first; fewer than `height` when the data ended early (see
  // read_image), the rest not delivered.
  std::vector<uint8_t> pixels;
  bool paletted = false;
  Palette palette;                     // paletted only: r, g, b triples
  std::vector<uint8_t> palette_alpha;  // paletted only; may be shorter
};

enum class Format { kPng, kPam, kPpm, kPgm, kUnknown };

// From the extension of `path`, ignoring case.
Format format_of(const std::string& path);
// From a --format value: "png", "pam", "ppm" or "pgm".
Format format_named(const std::string& name);

// Reads a PNG, JPEG, PNM (P1 to P6) or PAM picture from its bytes. Memory
// follows what the bytes hold (see Budget): images of more than max_pixels
// pixels, and sizes the data cannot fill, are refused before their pixels
// are allocated, and rows grow as they are decoded. False with a reason;
// a JPEG whose data ends early is false too but keeps the rows decoded
// before in `out` (out.width is then not 0).
bool read_image(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                Image& out, std::string& error);

// Rows of a picture, top first, one at a time: row(y) points at row y.
using RowSource = std::function<const uint8_t*(int y)>;

// Writes rows of r, g, b, a pixels as PNG or PAM (RGBA when `alpha`, RGB
// otherwise) or PPM (always RGB). False when it fails; out.error() says
// why. The output is left to the caller to finish.
bool write_rgba(Output& out, Format format, int width, int height,
                const RowSource& row, bool alpha);
// The same from a whole picture of width * height r, g, b, a pixels.
bool write_rgba(Output& out, Format format, int width, int height,
                const std::vector<uint8_t>& rgba, bool alpha);

// Writes one byte per pixel as a greyscale PGM (P5) or PNG.
bool write_grey(Output& out, Format format, int width, int height,
                const std::vector<uint8_t>& grey);

}  // namespace zoqgif
