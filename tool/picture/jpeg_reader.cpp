#include "picture/jpeg_reader.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>

namespace zoqgif {
namespace {

// libjpeg reports errors through longjmp: what must survive the jump lives
// here, and no C++ object with a destructor is created between setjmp and
// the calls that may jump.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<uint8_t> line;  // one decoded row
  bool started = false;
  ~JpegState() {
    if (started) jpeg_destroy_decompress(&cinfo);
  }
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* s = reinterpret_cast<JpegState*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, s->message);
  std::longjmp(s->jump, 1);
}

// Warnings are corrupt data that libjpeg would paper over; the one that
// matters is the data ending early, after which it makes up the rest.
void jpeg_warn(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(cinfo);
}

}  // namespace

bool looks_like_jpeg(const std::vector<uint8_t>& b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool read_jpeg(const std::vector<uint8_t>& bytes, int64_t max_pixels,
               Image& out, std::string& error) {
  out = Image();
  auto s = std::make_unique<JpegState>();
  jpeg_decompress_struct& c = s->cinfo;
  c.err = jpeg_std_error(&s->jerr);
  s->jerr.error_exit = jpeg_fail;
  s->jerr.emit_message = jpeg_warn;
  c.client_data = s.get();
  if (setjmp(s->jump)) {
    error = std::string("bad JPEG: ") + s->message;
    out = Image();
    return false;
  }
  jpeg_create_decompress(&c);
  s->started = true;
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  const int64_t w = c.image_width, h = c.image_height;
  if (w <= 0 || h <= 0 || w > max_pixels / h) {
    error = "image of " + std::to_string(w) + "x" + std::to_string(h) +
            " pixels exceeds the limit of " + std::to_string(max_pixels) +
            " pixels";
    return false;
  }
  const bool cmyk =
      c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  const bool grey = c.jpeg_color_space == JCS_GRAYSCALE;
  c.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&c);
  const size_t samples = c.output_components;
  const size_t row = static_cast<size_t>(w) * samples;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = grey ? 1 : 3;
  s->line.resize(row);
  const size_t out_row = static_cast<size_t>(w) * out.channels;
  while (c.output_scanline < c.output_height) {
    JSAMPROW rows[1] = {s->line.data()};
    jpeg_read_scanlines(&c, rows, 1);
    // Grows with the rows decoded, as a PNG's do.
    const size_t at = out.pixels.size();
    out.pixels.resize(at + out_row);
    uint8_t* d = &out.pixels[at];
    if (!cmyk) {
      std::copy(s->line.begin(), s->line.end(), d);
      continue;
    }
    // Adobe's CMYK JPEGs store the inks inverted: each channel times K.
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      const uint8_t* p = &s->line[x * 4];
      for (int k = 0; k < 3; ++k)
        d[x * 3 + k] = static_cast<uint8_t>((p[k] * p[3] + 127) / 255);
    }
  }
  jpeg_finish_decompress(&c);
  return true;
}

}  // namespace zoqgif
