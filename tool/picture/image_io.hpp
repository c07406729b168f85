// Pictures in and out, as one table of formats: PNG through libpng, JPEG
// through libjpeg-turbo (jpeg_reader), the PNM family (pnm_reader for the
// plain ones) and PAM. Input is recognised by its first bytes; the output's
// format is the caller's choice (its --format, or the file name's
// extension). Readers take the bytes in memory and writers go through the
// tool's one output. A new format is a row of the table in image_io.cpp:
// the sniffer, the lookups, decode's help and its messages all read it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/files.hpp"
#include "picture/image.hpp"

namespace zoqgif {

// Rows of a picture, top first, one at a time: row(y) points at row y.
using RowSource = std::function<const uint8_t*(int y)>;

// The pixel layouts a writer takes, as bits of PictureFormat::layouts.
enum Layout : unsigned { kGrey = 1, kRgb = 2, kRgba = 4 };

// What zoq-gif decode writes into a format.
enum class Holds {
  kCanvas,   // the frames composited over the screen
  kIndices,  // the one frame's raw colour indices, as grey
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct PictureFormat {
  const char* name;                     // lower case: the --format value
  std::vector<std::string> extensions;  // of an output file, lower case
  Holds holds;
  // Reading: how messages name what is read, whether the bytes start like
  // it, and the reader. Null when the format is not read.
  const char* read_as;
  bool (*sniff)(const std::vector<uint8_t>& bytes);
  bool (*read)(const std::vector<uint8_t>& bytes, int64_t max_pixels,
               Image& out, std::string& error);
  // Writing: the layouts taken (0 when the format is not written) and the
  // writer of `channels` (1, 3 or 4) bytes per pixel. False when it fails;
  // out.error() says why.
  unsigned layouts;
  bool (*write)(Output& out, int width, int height, int channels,
                const RowSource& row);
};

// Whether the format keeps transparency (RGBA).
bool holds_alpha(const PictureFormat& format);

// The names of the formats read, as messages name them: "PNG", "JPEG",
// "PNM (P1-P6)", "PAM".
std::vector<std::string> read_names();

// Its name as messages write it: "PNG".
std::string display_name(const PictureFormat& format);

// Every format, in the order help and messages list them.
const std::vector<PictureFormat>& picture_formats();
// The formats that are written, in the same order.
std::vector<const PictureFormat*> written_formats();

// "a, b or c": words as a message lists them.
std::string word_list(const std::vector<std::string>& words,
                      const std::string& sep = ", ",
                      const std::string& last = " or ");

// A written format from the extension of `path`, ignoring case; null when
// none has it.
const PictureFormat* format_of(const std::string& path);
// A written format from a --format value such as "png"; null when none.
const PictureFormat* format_named(const std::string& name);

// Reads a PNG, JPEG, PNM (P1 to P6) or PAM picture from its bytes. Memory
// follows what the bytes hold: images of more than max_pixels pixels, and
// sizes the data cannot fill, are refused before their pixels are
// allocated, and a PNG's rows grow as they are decoded.
bool read_image(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                Image& out, std::string& error);

// Writes rows of r, g, b, a pixels as RGBA when `alpha` and the format
// takes it, RGB otherwise: over `flatten` when given, else with the alpha
// dropped. False when it fails; out.error() says why. The output is left
// to the caller to finish.
bool write_rgba(Output& out, const PictureFormat* format, int width, int height,
                const RowSource& row, bool alpha, const Rgb* flatten = nullptr);
// The same from a whole picture of width * height r, g, b, a pixels.
bool write_rgba(Output& out, const PictureFormat* format, int width, int height,
                const std::vector<uint8_t>& rgba, bool alpha);

// Writes one byte per pixel as grey.
bool write_grey(Output& out, const PictureFormat* format, int width, int height,
                const std::vector<uint8_t>& grey);

}  // namespace zoqgif
