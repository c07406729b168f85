#include "picture/image_io.hpp"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace zoqgif {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string lower_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(c));
  return ext;
}

bool too_big(int64_t width, int64_t height, int64_t max_pixels,
             std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "image has no pixels (" + std::to_string(width) + "x" +
            std::to_string(height) + ")";
    return true;
  }
  // Divided, so that no product of header values can overflow; sides must
  // also fit an int.
  if (width > max_pixels / height || width > 0x7FFFFFFF ||
      height > 0x7FFFFFFF) {
    error = "image of " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels exceeds the limit of " + std::to_string(max_pixels) +
            " pixels";
    return true;
  }
  return false;
}

// --- PNG ------------------------------------------------------------------

// libpng reports errors by longjmp; everything that must survive the jump
// lives here, on the heap, so that no C++ object is changed between setjmp
// and the jump.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool writing = false;
  std::vector<png_bytep> rows;
  char message[200] = {};
  ~PngState() {
    if (writing)
      png_destroy_write_struct(&png, &info);
    else
      png_destroy_read_struct(&png, &info, nullptr);
  }
};

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg);
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// libpng's read or write state; false with a reason when it cannot start.
bool start_png(PngState& s, bool writing, std::string& error) {
  s.writing = writing;
  s.png = writing ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &s,
                                            png_error_fn, png_warning_fn)
                  : png_create_read_struct(PNG_LIBPNG_VER_STRING, &s,
                                           png_error_fn, png_warning_fn);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (s.png && s.info) return true;
  error = "cannot start libpng";
  return false;
}

bool read_png(FILE* fp, int64_t max_pixels, Image& out, std::string& error) {
  auto s = std::make_unique<PngState>();
  if (!start_png(*s, false, error)) return false;
  if (setjmp(png_jmpbuf(s->png))) {
    error = std::string("bad PNG: ") + s->message;
    return false;
  }
  png_init_io(s->png, fp);
  png_read_info(s->png, s->info);
  const png_uint_32 width = png_get_image_width(s->png, s->info);
  const png_uint_32 height = png_get_image_height(s->png, s->info);
  if (too_big(width, height, max_pixels, error)) return false;
  const int colour = png_get_color_type(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  const bool has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;

  out = Image();
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  if (depth == 16) png_set_strip_16(s->png);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    out.paletted = true;
    out.channels = 1;
    if (depth < 8) png_set_packing(s->png);
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(s->png, s->info, &plte, &n)) {
      for (int i = 0; i < n; ++i)
        out.palette.insert(out.palette.end(),
                           {plte[i].red, plte[i].green, plte[i].blue});
    }
    if (has_trns) {
      png_bytep alpha = nullptr;
      int na = 0;
      png_get_tRNS(s->png, s->info, &alpha, &na, nullptr);
      out.palette_alpha.assign(alpha, alpha + na);
    }
  } else {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    if (has_trns) png_set_tRNS_to_alpha(s->png);
    const bool alpha = has_trns || (colour & PNG_COLOR_MASK_ALPHA);
    const bool grey = !(colour & PNG_COLOR_MASK_COLOR);
    if (grey && alpha) png_set_gray_to_rgb(s->png);
    out.channels = grey && !alpha ? 1 : alpha ? 4 : 3;
  }
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != width * out.channels) {
    error = "unsupported PNG layout";
    return false;
  }
  out.pixels.resize(static_cast<size_t>(width) * height * out.channels);
  s->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    s->rows[y] = &out.pixels[static_cast<size_t>(y) * width * out.channels];
  png_read_image(s->png, s->rows.data());
  png_read_end(s->png, nullptr);
  return true;
}

// Pictures go out a row at a time, each converted to the file's layout as
// it is written, never as a whole second copy.
bool write_png(const std::string& path, int width, int height, int channels,
               const RowSource& row, std::string& error) {
  File fp(std::fopen(path.c_str(), "wb"));
  if (!fp) {
    error = "cannot open for writing";
    return false;
  }
  auto s = std::make_unique<PngState>();
  if (!start_png(*s, true, error)) return false;
  if (setjmp(png_jmpbuf(s->png))) {
    error = std::string("cannot write PNG: ") + s->message;
    return false;
  }
  png_init_io(s->png, fp.get());
  const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(s->png, s->info, width, height, 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  for (int y = 0; y < height; ++y)
    png_write_row(s->png, const_cast<png_bytep>(row(y)));
  png_write_end(s->png, nullptr);
  if (std::fflush(fp.get()) != 0 || std::ferror(fp.get())) {
    error = "write error";
    return false;
  }
  return true;
}

// --- PAM, PPM, PGM --------------------------------------------------------

// Next whitespace-separated token of a PNM header, skipping comments.
bool pnm_token(FILE* fp, std::string& tok) {
  tok.clear();
  int c = std::fgetc(fp);
  while (c != EOF) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = std::fgetc(fp);
    } else if (std::isspace(c)) {
      c = std::fgetc(fp);
    } else {
      break;
    }
  }
  while (c != EOF && !std::isspace(c) && tok.size() < 32) {
    tok += static_cast<char>(c);
    c = std::fgetc(fp);
  }
  // One whitespace byte ends the header's last token: it has been consumed.
  return !tok.empty();
}

bool to_int(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Reads width * height * depth samples of at most maxval, scaled to 0..255.
bool read_samples(FILE* fp, int64_t width, int64_t height, int depth,
                  int64_t maxval, int64_t max_pixels, Image& out,
                  std::string& error) {
  if (maxval < 1 || maxval > 65535) {
    error = "bad maxval " + std::to_string(maxval);
    return false;
  }
  if (too_big(width, height, max_pixels, error)) return false;
  const size_t n = static_cast<size_t>(width * height * depth);
  const int bytes = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> raw(n * bytes);
  if (std::fread(raw.data(), 1, raw.size(), fp) != raw.size()) {
    error = "truncated pixel data";
    return false;
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = bytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
    if (v > maxval) {
      error = "sample above maxval";
      return false;
    }
    out.pixels[i] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  }
  return true;
}

bool read_pnm(FILE* fp, char kind, int64_t max_pixels, Image& out,
              std::string& error) {
  std::string tok;
  int64_t w = 0, h = 0, maxval = 0;
  if (!pnm_token(fp, tok) || !to_int(tok, w) || !pnm_token(fp, tok) ||
      !to_int(tok, h) || !pnm_token(fp, tok) || !to_int(tok, maxval)) {
    error = "bad PNM header";
    return false;
  }
  out = Image();
  out.channels = kind == '5' ? 1 : 3;
  return read_samples(fp, w, h, out.channels, maxval, max_pixels, out, error);
}

bool read_pam(FILE* fp, int64_t max_pixels, Image& out, std::string& error) {
  int64_t w = -1, h = -1, depth = -1, maxval = -1;
  std::string tok, type;
  while (true) {
    if (!pnm_token(fp, tok)) {
      error = "bad PAM header";
      return false;
    }
    if (tok == "ENDHDR") break;
    std::string value;
    if (!pnm_token(fp, value)) {
      error = "bad PAM header";
      return false;
    }
    int64_t v = 0;
    const bool number = to_int(value, v);
    if (tok == "WIDTH" && number) {
      w = v;
    } else if (tok == "HEIGHT" && number) {
      h = v;
    } else if (tok == "DEPTH" && number) {
      depth = v;
    } else if (tok == "MAXVAL" && number) {
      maxval = v;
    } else if (tok == "TUPLTYPE") {
      type = value;
    } else {
      error = "bad PAM header line " + tok;
      return false;
    }
  }
  if (depth < 1 || depth > 4) {
    error = "unsupported PAM depth " + std::to_string(depth);
    return false;
  }
  out = Image();
  if (!read_samples(fp, w, h, static_cast<int>(depth), maxval, max_pixels, out,
                    error))
    return false;
  out.channels = static_cast<int>(depth);
  if (depth == 2) {  // grey and alpha: widen to RGBA
    std::vector<uint8_t> rgba(out.pixels.size() * 2);
    for (size_t i = 0, j = 0; i < out.pixels.size(); i += 2, j += 4) {
      rgba[j] = rgba[j + 1] = rgba[j + 2] = out.pixels[i];
      rgba[j + 3] = out.pixels[i + 1];
    }
    out.pixels.swap(rgba);
    out.channels = 4;
  }
  return true;
}

bool write_pnm(const std::string& path, const std::string& header,
               size_t row_bytes, int height, const RowSource& row,
               std::string& error) {
  std::ofstream o(path, std::ios::binary);
  if (!o) {
    error = "cannot open for writing";
    return false;
  }
  o << header;
  for (int y = 0; y < height && o; ++y)
    o.write(reinterpret_cast<const char*>(row(y)),
            static_cast<std::streamsize>(row_bytes));
  o.flush();
  if (!o) {
    error = "write error";
    return false;
  }
  return true;
}

}  // namespace

Format format_of(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "png") return Format::kPng;
  if (ext == "pam") return Format::kPam;
  if (ext == "ppm") return Format::kPpm;
  if (ext == "pgm") return Format::kPgm;
  return Format::kUnknown;
}

bool read_image(const std::string& path, int64_t max_pixels, Image& out,
                std::string& error) {
  File fp(std::fopen(path.c_str(), "rb"));
  if (!fp) {
    error = "cannot open for reading";
    return false;
  }
  unsigned char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, fp.get());
  if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
    std::rewind(fp.get());
    return read_png(fp.get(), max_pixels, out, error);
  }
  if (got >= 3 && magic[0] == 'P' && std::isspace(magic[2])) {
    std::fseek(fp.get(), 2, SEEK_SET);
    if (magic[1] == '5' || magic[1] == '6')
      return read_pnm(fp.get(), static_cast<char>(magic[1]), max_pixels, out,
                      error);
    if (magic[1] == '7') return read_pam(fp.get(), max_pixels, out, error);
  }
  error = "not a PNG, PAM, PPM (P6) or PGM (P5) file";
  return false;
}

bool write_rgba(const std::string& path, int width, int height,
                const std::vector<uint8_t>& rgba, bool alpha,
                std::string& error) {
  const size_t stride = static_cast<size_t>(width) * 4;
  return write_rgba(
      path, width, height,
      [&](int y) { return rgba.data() + static_cast<size_t>(y) * stride; },
      alpha, error);
}

bool write_rgba(const std::string& path, int width, int height,
                const RowSource& rgba_row, bool alpha, std::string& error) {
  const Format f = format_of(path);
  if (f == Format::kPpm) alpha = false;
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> rgb(alpha ? 0 : w * 3);
  const RowSource row = [&](int y) -> const uint8_t* {
    const uint8_t* p = rgba_row(y);
    if (alpha) return p;
    for (size_t x = 0; x < w; ++x)
      std::memcpy(rgb.data() + x * 3, p + x * 4, 3);
    return rgb.data();
  };
  const int channels = alpha ? 4 : 3;
  const size_t row_bytes = w * channels;
  const std::string dims = std::to_string(width) + " " + std::to_string(height);
  switch (f) {
    case Format::kPng:
      return write_png(path, width, height, channels, row, error);
    case Format::kPam:
      return write_pnm(path,
                       "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                           std::to_string(height) + "\nDEPTH " +
                           (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " +
                           (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n",
                       row_bytes, height, row, error);
    case Format::kPpm:
      return write_pnm(path, "P6\n" + dims + "\n255\n", row_bytes, height, row,
                       error);
    default:
      error = "output must end in .png, .pam or .ppm";
      return false;
  }
}

bool write_grey(const std::string& path, int width, int height,
                const std::vector<uint8_t>& grey, std::string& error) {
  const size_t w = static_cast<size_t>(width);
  const RowSource row = [&](int y) {
    return grey.data() + static_cast<size_t>(y) * w;
  };
  switch (format_of(path)) {
    case Format::kPng:
      return write_png(path, width, height, 1, row, error);
    case Format::kPgm:
      return write_pnm(path,
                       "P5\n" + std::to_string(width) + " " +
                           std::to_string(height) + "\n255\n",
                       w, height, row, error);
    default:
      error = "output must end in .pgm or .png";
      return false;
  }
}

}  // namespace zoqgif
