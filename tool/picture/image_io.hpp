// Pictures in and out: PNG through libpng, and the PAM, PPM and PGM
// formats. Input is recognised by its first bytes, output by the file name's
// extension.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

struct Image {
  int width = 0, height = 0;
  // 1 grey, 3 RGB, 4 RGBA; a paletted image has 1 (an index per pixel).
  int channels = 0;
  std::vector<uint8_t> pixels;
  bool paletted = false;
  Palette palette;                     // paletted only: r, g, b triples
  std::vector<uint8_t> palette_alpha;  // paletted only; may be shorter
};

enum class Format { kPng, kPam, kPpm, kPgm, kUnknown };

// From the extension of `path`, ignoring case.
Format format_of(const std::string& path);

// Reads a PNG, PAM, PPM (P6) or PGM (P5) file. Images of more than
// max_pixels pixels are refused before their pixels are allocated.
bool read_image(const std::string& path, int64_t max_pixels, Image& out,
                std::string& error);

// Writes r, g, b, a pixels (top row first) as PNG or PAM (RGBA when `alpha`,
// RGB otherwise) or PPM (always RGB), chosen by the extension.
bool write_rgba(const std::string& path, int width, int height,
                const std::vector<uint8_t>& rgba, bool alpha,
                std::string& error);

// Rows of a picture, top first, one at a time: row(y) points at row y.
using RowSource = std::function<const uint8_t*(int y)>;

// The same from rows of r, g, b, a pixels, each `width` pixels long.
bool write_rgba(const std::string& path, int width, int height,
                const RowSource& row, bool alpha, std::string& error);

// Writes one byte per pixel as a greyscale PGM (P5) or PNG.
bool write_grey(const std::string& path, int width, int height,
                const std::vector<uint8_t>& grey, std::string& error);

}  // namespace zoqgif
